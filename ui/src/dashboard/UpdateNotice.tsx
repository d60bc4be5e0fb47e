import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { installedUpdate, restartForUpdate } from '../bridge/commands';
import { announce } from '../components/Announcer';
import { runPollsWhileVisible } from './visiblePolls';
import './UpdateNotice.css';

/** Asked as often as the Agent's status, and likewise only while the page can be seen. */
const INSTALLED_UPDATE_POLL_MS = 3000;

/**
 * A newer version installed under the running console (a package upgrade replaced its files):
 * the console asks to be started again, and does so at one press. Asked of the shell with every
 * status poll; a failed poll changes nothing on screen.
 */
const noticeText = (version: string) => `已安装新版本 ${version}，重新启动 Brindlewood Console 以完成更新。`;

export function useInstalledUpdate() {
  const [version, setVersion] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState('');

  useEffect(() => {
    const ask = () =>
      installedUpdate()
        .then((update) => setVersion(update?.version ?? null))
        .catch(() => {});
    return runPollsWhileVisible([{ run: ask, everyMs: INSTALLED_UPDATE_POLL_MS }]);
  }, []);

  // Spoken once, when it appears: the notice holds a button, so it is no live region itself.
  useEffect(() => {
    if (version) announce(noticeText(version));
  }, [version]);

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

  return { version, restarting, restartError, restart };
}

export function UpdateNotice() {
  const { version, restarting, restartError, restart } = useInstalledUpdate();
  if (!version) return null;
  return (
    <section className="update-notice">
      <p className="update-notice-text">{noticeText(version)}</p>
      <button type="button" className="primary-action" onClick={restart} disabled={restarting}>
        <RefreshCw size={16} aria-hidden="true" />
        立即重新启动
      </button>
      {restartError && <p className="update-notice-error" role="alert">{`重新启动失败：${restartError}`}</p>}
    </section>
  );
}
