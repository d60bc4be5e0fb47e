import { X } from 'lucide-react';
import { Suspense, useEffect, useRef } from 'react';
import { MacPermissionsPanel } from './lazyPanels';
import { usePageScrollLock } from '../components/usePageScrollLock';
import { useDialogFocus } from '../components/useDialogFocus';
import './PermissionsDialog.css';

export const PERMISSIONS_DIALOG_ID = 'macos-permissions-dialog';

/**
 * The overlay that holds the permissions panel. Closing only hides it, so the panel keeps its
 * results until the dialog is shown again.
 */
export function PermissionsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const dialog = useRef<HTMLDivElement>(null);
  usePageScrollLock(open);

  // Escape is listened for only while the dialog is shown.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  useDialogFocus(dialog, open);

  return (
    <div
      className={open ? 'permissions-overlay' : 'permissions-overlay permissions-overlay-hidden'}
      aria-hidden={open ? undefined : true}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="permissions-dialog"
        id={PERMISSIONS_DIALOG_ID}
        role="dialog"
        aria-modal="true"
        aria-labelledby="permissions-dialog-title"
        tabIndex={-1}
        ref={dialog}
      >
        <header className="permissions-dialog-header">
          <div className="permissions-dialog-titles">
            <h2 id="permissions-dialog-title">权限与诊断</h2>
            <p>仅在首次安装、升级或排查故障时使用</p>
          </div>
          <button type="button" className="icon-action" aria-label="关闭权限与诊断" title="关闭" onClick={onClose}>
            <X size={17} />
          </button>
        </header>
        <div className="permissions-dialog-body">
          <Suspense fallback={null}>
            <MacPermissionsPanel />
          </Suspense>
        </div>
      </div>
    </div>
  );
}
