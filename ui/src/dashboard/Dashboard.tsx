import { useEffect } from 'react';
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
import { useLaunchAtLogin } from '../theme/useLaunchAtLogin';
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
import { ServiceBanner } from './ServiceBanner';
import { StartupProblems } from './StartupProblems';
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
  const { agentStatus, refreshStatus, runAgentAction } = useAgentStatus(server.syncFromStatus);
  const health = useServiceHealth(refreshStatus);
  const extensions = useExtensions();
  const pairing = usePairing();
  const log = useLogConsole();
  const theme = useTheme();
  const autostart = useLaunchAtLogin();
  const permissions = usePermissionsDialog();
  const about = useAboutDialog();
  const { loadExtensions } = extensions;
  const { readLaunchAtLogin } = autostart;
  const focusAfter = useFocusAfterRender();

  const { pollStatus } = health;

  useEffect(() => {
    readLaunchAtLogin();
  }, [readLaunchAtLogin]);
  useEffect(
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
        themeButton={<ThemeButton mode={theme.themeMode} onCycle={theme.cycleTheme} />}
      />
      <ConnectionBanner connected={connected} />
      {health.bannerText && (
        <ServiceBanner text={health.bannerText} canRestart={health.canRestart} onRestart={health.restart} />
      )}
      <UpdateNotice />
      <StartupProblems />
      {agentStatus?.paired !== true && (
        <PairingCard
          pairCode={pairing.pairCode}
          pairing={pairing.pairing}
          pairError={pairing.pairError}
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
      <ServerCard state={server} serviceOut={serviceOut} onSave={() => server.saveServerUrl(refreshStatus)} />
      <RunControlCard
        agentRunning={agentStatus?.agentRunning === true}
        restarting={(agentStatus as RunStateReport | null)?.agentState === 'restarting'}
        serviceOut={serviceOut}
        launchAtLogin={autostart.launchAtLogin}
        onAction={runAgentAction}
        onToggleLaunchAtLogin={autostart.toggleLaunchAtLogin}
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
