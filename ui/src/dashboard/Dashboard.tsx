import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { failureText, postAgentAction } from '../agent/client';
import { AboutButton } from '../about/AboutButton';
import { AboutDialog } from '../about/AboutDialog';
import { useAboutDialog } from '../about/useAboutDialog';
import { ExtensionManagerCard } from '../extensions/ExtensionManagerCard';
import { useExtensions } from '../extensions/useExtensions';
import { LogWindow } from '../log/LogWindow';
import { useLogConsole } from '../log/useLogConsole';
import { PairingCard } from '../pairing/PairingCard';
import { ServerCard } from '../pairing/ServerCard';
import { usePairing } from '../pairing/usePairing';
import { useServerAddress } from '../pairing/useServerAddress';
import { UnpairDialog } from '../pairing/UnpairDialog';
import { useUnpair } from '../pairing/useUnpair';
import { hostOf, isOtherServer } from '../pairing/serverIdentity';
import { ProxySettings } from '../pairing/ProxySettings';
import { useProxySettings } from '../pairing/useProxySettings';
import type { AgentStatus } from '../agent/types';
import { useLaunchAtLogin } from '../theme/useLaunchAtLogin';
import { useContrast } from '../theme/useContrast';
import { useTheme } from '../theme/useTheme';
import { MacTitleControls } from '../panels/MacTitleControls';
import { PermissionsDialog } from '../panels/PermissionsDialog';
import { usePermissionsDialog } from '../panels/usePermissionsDialog';
import { isMac } from '../platform';
import { copyText } from '../clipboard';
import { Announcer, announce } from '../components/Announcer';
import { useFocusAfterRender } from '../components/useFocusAfterRender';
import { ActivitiesCard } from './ActivitiesCard';
import { ConnectionBanner } from './ConnectionBanner';
import { DeviceCard } from './DeviceCard';
import { QuickActionsCard } from './QuickActionsCard';
import { RunControlCard } from './RunControlCard';
import { useDesktopNotifications } from './useDesktopNotifications';
import { ServiceBanner } from './ServiceBanner';
import { StartupProblems } from './StartupProblems';
import { ContrastButton } from './ContrastButton';
import { ThemeButton } from './ThemeButton';
import { TitleBar } from './TitleBar';
import { UpdateNotice } from './UpdateNotice';
import { VersionLine } from './VersionLine';
import { PLACEHOLDER_DEVICE, useAgentStatus } from './useAgentStatus';
import { useServiceHealth } from './useServiceHealth';
import { runPollsWhileVisible } from './visiblePolls';

export const STATUS_POLL_MS = 3000;

/** The status reply's run state beside `agentRunning`: "running", "stopped" or "restarting". */
interface RunStateReport {
  agentState?: string;
}
export const EXTENSIONS_POLL_MS = 4000;

/** The interface's one screen: it owns the state of every region and the timers that feed it. */
export function Dashboard() {
  const server = useServerAddress();
  const proxy = useProxySettings();
  const { syncFromStatus: syncAddress } = server;
  const { syncFromStatus: syncProxy } = proxy;
  const syncFromStatus = useCallback(
    (status: AgentStatus, requestedAt: number) => {
      syncAddress(status, requestedAt);
      syncProxy(status);
    },
    [syncAddress, syncProxy],
  );
  const { agentStatus, refreshStatus, runAgentAction } = useAgentStatus(syncFromStatus);
  const health = useServiceHealth(refreshStatus);
  const extensions = useExtensions();
  const pairing = usePairing();
  const unpair = useUnpair();
  const log = useLogConsole();
  const theme = useTheme();
  const contrast = useContrast();
  const autostart = useLaunchAtLogin();
  const notifications = useDesktopNotifications();
  const permissions = usePermissionsDialog();
  const about = useAboutDialog();
  const { loadExtensions } = extensions;
  const { readLaunchAtLogin } = autostart;
  const { readNotifications } = notifications;
  const focusAfter = useFocusAfterRender();

  const { pollStatus } = health;

  // When the unpair question closes, the focus goes back to the button that opened it; once
  // unpaired that button is gone, and the pairing card's code field is what comes next.
  const questionOpen = unpair.question !== null;
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !questionOpen) {
      focusAfter(
        () => document.querySelector<HTMLElement>('.pairing-card input'),
        () => document.querySelector<HTMLElement>('#bwc-server-url'),
      );
    }
    wasOpen.current = questionOpen;
  }, [questionOpen, focusAfter]);

  useEffect(() => {
    readLaunchAtLogin();
    readNotifications();
  }, [readLaunchAtLogin, readNotifications]);
  // Started before the first frame is painted, not after it: the first status is on its way while
  // that frame is drawn.
  useLayoutEffect(
    () =>
      runPollsWhileVisible([
        { run: () => void pollStatus(), everyMs: STATUS_POLL_MS },
        { run: () => void loadExtensions().catch(() => {}), everyMs: EXTENSIONS_POLL_MS },
      ]),
    [pollStatus, loadExtensions],
  );

  const device = agentStatus?.device ?? PLACEHOLDER_DEVICE;
  const serviceOut = health.serviceOut;
  const connected = agentStatus?.connected === true && !serviceOut;
  const activities = Array.isArray(agentStatus?.activities) ? agentStatus.activities : [];
  const paired = agentStatus?.paired === true;
  const savedServerUrl = agentStatus?.device?.serverUrl ?? '';
  const pairingUnsaved = paired ? (agentStatus?.pairingUnsaved ?? null) : null;
  // Why the running Agent's link is down, while it is.
  const link = !serviceOut && agentStatus?.agentRunning === true && !connected ? (agentStatus.link ?? null) : null;
  // The server refused the device's token: paired in name only until it pairs again.
  const pairAgain = link?.tokenRefused === true;
  const showPairing = !paired || pairAgain || pairingUnsaved !== null;
  const { clearPairError } = pairing;
  useEffect(() => {
    if (!showPairing) clearPairError();
  }, [showPairing, clearPairError]);

  const saveServerUrl = async () => {
    const saved = await server.saveServerUrl(refreshStatus);
    // A pairing that failed for the old address says nothing of the new one.
    if (saved) clearPairError();
    return saved;
  };
  // A paired device moving to another server is asked first whether to leave the old one.
  const saveOrAsk = async () => {
    if (paired && savedServerUrl && isOtherServer(savedServerUrl, server.serverUrlDraft)) unpair.ask('switch');
    else await saveServerUrl();
  };
  const retryLinkNow = () =>
    postAgentAction('/api/agent/reconnect').then(
      () => {
        announce('正在重新连接服务器');
        refreshStatus().catch((failure) => console.error(failure));
      },
      (failure) => announce(failureText(failure, '无法重试连接')),
    );

  return (
    <main className="dashboard">
      <Announcer />
      {/* On macOS the title bar also holds MacUpdater and the permissions button, and the
          permissions dialog lies above everything; both panels load on demand. */}
      <TitleBar
        platformControls={
          isMac && (
            <MacTitleControls
              permissionsOpen={permissions.permissionsOpen}
              onOpenPermissions={permissions.openPermissions}
            />
          )
        }
        aboutButton={<AboutButton onOpen={about.openAbout} />}
        themeButton={
          <>
            <ContrastButton chosen={contrast.chosen} system={contrast.system} onToggle={contrast.toggleContrast} />
            <ThemeButton mode={theme.themeMode} onCycle={theme.cycleTheme} />
          </>
        }
      />
      <ConnectionBanner connected={connected} />
      {health.bannerText && (
        <ServiceBanner text={health.bannerText} canRestart={health.canRestart} onRestart={health.restart} />
      )}
      <UpdateNotice />
      <StartupProblems />
      {showPairing && (
        <PairingCard
          unsavedNotice={pairingUnsaved}
          pairCode={pairing.pairCode}
          pairing={pairing.pairing}
          pairError={pairing.pairError}
          reason={pairAgain ? (link?.error ?? '') : ''}
          serviceOut={serviceOut}
          onCodeChange={pairing.setPairCode}
          onPair={() =>
            pairing.pairDevice(agentStatus, server.serverUrlDraft, refreshStatus).then((paired) => {
              // The card goes away once paired: the Agent's start and stop are what comes next.
              if (paired) focusAfter(() => document.querySelector<HTMLElement>('.runtime-card .danger-action'));
            })
          }
        />
      )}
      <DeviceCard device={device} />
      <ServerCard
        state={server}
        serviceOut={serviceOut}
        onSave={saveOrAsk}
        paired={paired}
        onUnpair={() => unpair.ask('unpair')}
        link={link}
        onRetryNow={retryLinkNow}
      >
        <ProxySettings state={proxy} serviceOut={serviceOut} onSave={() => proxy.save(refreshStatus)} />
      </ServerCard>
      <UnpairDialog
        state={unpair}
        serverHost={hostOf(savedServerUrl)}
        newServerHost={hostOf(server.serverUrlDraft.trim())}
        connected={connected}
        onUnpair={() => {
          const switching = unpair.question?.kind === 'switch';
          unpair.unpair(refreshStatus, switching ? saveServerUrl : undefined);
        }}
        onSaveOnly={() => {
          unpair.close();
          saveServerUrl();
        }}
      />
      <RunControlCard
        agentRunning={agentStatus?.agentRunning === true}
        restarting={(agentStatus as RunStateReport | null)?.agentState === 'restarting'}
        serviceOut={serviceOut}
        launchAtLogin={autostart.launchAtLogin}
        launchAtLoginError={autostart.launchAtLoginError}
        onAction={runAgentAction}
        onToggleLaunchAtLogin={autostart.toggleLaunchAtLogin}
        notifications={{
          enabled: notifications.notificationsEnabled,
          error: notifications.notificationsError,
          onToggle: notifications.toggleNotifications,
        }}
      />
      <ExtensionManagerCard state={extensions} serviceOut={serviceOut} />
      <ActivitiesCard activities={activities} onOpenLog={log.openLogWindow} />
      <QuickActionsCard
        serviceOut={serviceOut}
        onCopyId={() => {
          copyText(device.id);
          announce('已复制设备 ID');
        }}
        onRevealConfig={() => runAgentAction('/api/config/reveal')}
      />
      <VersionLine />
      {log.logWindowOpen && (
        <LogWindow
          deviceName={device.name}
          lines={log.logLines}
          paused={log.logPaused}
          follow={log.logFollow}
          onFollowChange={log.setLogFollow}
          onTogglePause={log.toggleLogPaused}
          onClear={log.clearLog}
          onCopy={log.copyLog}
          onSave={log.saveLog}
          saveError={log.logSaveError}
          onClose={log.closeLogWindow}
        />
      )}
      {about.aboutOpen && (
        <AboutDialog
          diagnostics={() => ({
            status: agentStatus,
            extensions: extensions.extensionList,
            secrets: pairing.pairCode ? [pairing.pairCode] : [],
          })}
          onClose={about.closeAbout}
        />
      )}
      {isMac && permissions.permissionsMounted && (
        <PermissionsDialog open={permissions.permissionsOpen} onClose={permissions.closePermissions} />
      )}
    </main>
  );
}
