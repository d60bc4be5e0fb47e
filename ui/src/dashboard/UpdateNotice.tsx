import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { installedUpdate, restartForUpdate, type InstalledChange } from '../bridge/commands';
import { announce, useAnnouncedAlert } from '../components/Announcer';
import { runPollsWhileVisible } from './visiblePolls';
import './UpdateNotice.css';

/** Asked as often as the Agent's status, and likewise only while the page can be seen. */
const INSTALLED_UPDATE_POLL_MS = 3000;

/** Versions are short; whatever the console reports, no more than this much of one is shown. */
const MAX_SHOWN_VERSION = 64;
const shown = (version: string) =>
  version.length > MAX_SHOWN_VERSION ? `${version.slice(0, MAX_SHOWN_VERSION)}…` : version;

export const APPLICATION_REMOVED = 'Brindlewood Console 已被卸载。';

/**
 * Another version installed under the running console (a package upgrade replaced its files):
 * the console asks to be started again, and does so at one press. A removed application has
 * nothing to start again: the notice only says so. Asked of the shell with every status poll; a
 * failed poll changes nothing on screen.
 */
function noticeText(change: InstalledChange): string {
  if (change.kind === 'removed') return APPLICATION_REMOVED;
  if (change.kind === 'newer') return `已安装新版本 ${shown(change.version)}，重新启动 Brindlewood Console 以完成更新。`;
  return `已安装的版本 ${shown(change.version)} 与正在运行的 ${shown(change.running)} 不同，重新启动 Brindlewood Console 以使用该版本。`;
}

export function useInstalledUpdate() {
  const [change, setChange] = useState<InstalledChange | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState('');

  useEffect(() => {
    const ask = () =>
      installedUpdate()
        .then((update) => setChange(update ?? null))
        .catch(() => {});
    return runPollsWhileVisible([{ run: ask, everyMs: INSTALLED_UPDATE_POLL_MS }]);
  }, []);

  // Spoken once, when it appears or changes: the notice holds a button, so it is no live region
  // itself.
  const text = change ? noticeText(change) : '';
  useEffect(() => {
    if (text) announce(text);
  }, [text]);

  const restart = useCallback(async () => {
    setRestarting(true);
    setRestartError('');
    try {
      await restartForUpdate();
    } catch (failure) {
      setRestartError(String(failure));
    } finally {
      setRestarting(false);
    }
  }, []);

  return { text, canRestart: change !== null && change.kind !== 'removed', restarting, restartError, restart };
}

export function UpdateNotice() {
  const { text, canRestart, restarting, restartError, restart } = useInstalledUpdate();
  useAnnouncedAlert(restartError && `重新启动失败：${restartError}`);
  if (!text) return null;
  return (
    <section className="update-notice">
      <p className="update-notice-text">{text}</p>
      {canRestart && (
        <button type="button" className="primary-action" onClick={restart} disabled={restarting}>
          <RefreshCw size={16} aria-hidden="true" />
          立即重新启动
        </button>
      )}
      {restartError && <p className="update-notice-error" role="alert">{`重新启动失败：${restartError}`}</p>}
    </section>
  );
}
