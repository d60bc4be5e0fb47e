import { ShieldCheck } from 'lucide-react';
import { Suspense } from 'react';
import { PERMISSIONS_DIALOG_ID } from './PermissionsDialog';
import { MacUpdater } from './lazyPanels';

/** The macOS-only title-bar controls: the update control (loaded on demand) and the permissions button. */
export function MacTitleControls({ permissionsOpen, onOpenPermissions }: { permissionsOpen: boolean; onOpenPermissions(): void }) {
  return (
    <>
      <Suspense fallback={null}>
        <MacUpdater />
      </Suspense>
      <button
        type="button"
        className="permissions-button"
        title="打开 macOS 权限与诊断"
        aria-haspopup="dialog"
        aria-expanded={permissionsOpen}
        aria-controls={PERMISSIONS_DIALOG_ID}
        onClick={onOpenPermissions}
      >
        <ShieldCheck size={16} aria-hidden="true" />
        <span className="permissions-button-label">权限检测</span>
      </button>
    </>
  );
}
