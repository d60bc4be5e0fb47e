import { Download, RefreshCw, ShieldCheck, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useDialogFocus } from '../../components/useDialogFocus';
import { progressText, progressWidth } from './updatePhases';
import { useUpdater } from './useUpdater';
import './MacUpdater.css';

type Updater = ReturnType<typeof useUpdater>;

function UpdaterDialog({ updater }: { updater: Updater }) {
  const dialog = useRef<HTMLDivElement>(null);
  const { updatePhase: phase, pendingUpdate, busy, closeDialog } = updater;

  useDialogFocus(dialog, true);

  // A pressed button that goes away (download done, confirmation shown or cancelled) leaves the
  // focus nowhere: it moves to the confirmation's 取消, else the primary action, else the dialog.
  useLayoutEffect(() => {
    const container = dialog.current;
    if (!container || (document.activeElement && document.activeElement !== document.body)) return;
    const next =
      container.querySelector<HTMLElement>('.mac-updater-confirm button') ??
      container.querySelector<HTMLElement>('.mac-updater-primary') ??
      container;
    next.focus({ preventScroll: true });
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeDialog();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [closeDialog]);

  return (
    <div
      className="mac-updater-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) closeDialog();
      }}
    >
      <div
        className="mac-updater-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="mac-updater-heading"
        tabIndex={-1}
        ref={dialog}
      >
        <header className="mac-updater-header">
          <div className="mac-updater-titles">
            <h2 id="mac-updater-heading">macOS 自更新</h2>
            <p>{'当前版本 v' + (updater.currentVersionText || '—') + ' · 稳定通道'}</p>
          </div>
          <button type="button" className="icon-action mac-updater-close" aria-label="关闭更新管理" disabled={busy} onClick={closeDialog}>
            <X size={17} />
          </button>
        </header>
        <div className="mac-updater-content">
          <p className="mac-updater-status" role="status">
            {updater.updateStatusText}
          </p>
          {pendingUpdate && (
            <div className="mac-updater-release">
              <div className="mac-updater-version">{'可用版本 v' + pendingUpdate.version}</div>
              <p className="mac-updater-notes">{pendingUpdate.body || '未提供更新说明。'}</p>
            </div>
          )}
          {phase === 'downloading' && (
            <div className="mac-updater-progress">
              <div className="mac-updater-track">
                <div className="mac-updater-fill" style={{ width: progressWidth(updater.downloadReceived, updater.downloadTotal) }} />
              </div>
              <p className="mac-updater-progress-text">{progressText(updater.downloadReceived, updater.downloadTotal)}</p>
            </div>
          )}
          <p className="mac-updater-note mac-updater-signed">
            <ShieldCheck size={15} aria-hidden="true" />
            <span>所有更新包由独立密钥签名，应用仍保持原有 macOS 固定签名身份。</span>
          </p>
          <p className="mac-updater-note">
            安装和重启会断开当前 Agent、MCP 和正在进行的远程任务。请确认没有重要操作正在执行；自更新不会自动安装。
          </p>
          {updater.installConfirmOpen && phase === 'ready' && (
            <div className="mac-updater-confirm">
              <strong>确定安装并重启 BWC？</strong>
              <p>将立即替换应用文件并终止当前远程连接。已下载的更新包会再次通过签名验证。</p>
              <div className="mac-updater-actions">
                <button type="button" className="mac-updater-button" onClick={updater.hideConfirmation}>
                  取消
                </button>
                <button type="button" className="mac-updater-button mac-updater-primary" onClick={updater.installAndRestart}>
                  确认安装并重启
                </button>
              </div>
            </div>
          )}
          <div className="mac-updater-actions">
            <button
              type="button"
              className="mac-updater-button"
              disabled={busy || phase === 'checking' || phase === 'ready'}
              onClick={() => updater.checkForUpdate(false)}
            >
              <RefreshCw size={15} aria-hidden="true" />
              检查更新
            </button>
            {phase === 'available' && (
              <button type="button" className="mac-updater-button mac-updater-primary" onClick={updater.downloadUpdate}>
                下载并验证
              </button>
            )}
            {phase === 'ready' && !updater.installConfirmOpen && (
              <button type="button" className="mac-updater-button mac-updater-primary" onClick={updater.showConfirmation}>
                安装并重启…
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

/** The title bar's update control: a trigger and the update dialog it opens. */
export default function MacUpdater() {
  const updater = useUpdater();
  const hasUpdate = updater.pendingUpdate !== null && updater.updatePhase !== 'error';
  return (
    <>
      <button
        type="button"
        className={'mac-updater-trigger' + (hasUpdate ? ' mac-updater-has-update' : '')}
        aria-haspopup="dialog"
        // The name keeps the visible 新版本 when it shows (speech users say what they see).
        aria-label={hasUpdate ? '新版本，打开更新管理' : '打开更新管理'}
        title="检查 BWC 更新"
        onClick={updater.openDialog}
      >
        <Download size={16} aria-hidden="true" />
        <span className="mac-updater-label">{hasUpdate ? '新版本' : '更新'}</span>
        {hasUpdate && <span className="mac-updater-dot" aria-hidden="true" />}
      </button>
      {updater.updaterOpen && createPortal(<UpdaterDialog updater={updater} />, document.body)}
    </>
  );
}
