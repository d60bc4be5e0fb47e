import { type ReactNode, useEffect, useId, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useDialogFocus } from './useDialogFocus';
import { usePageScrollLock } from './usePageScrollLock';
import './ConfirmDialog.css';
import { DialogAnnouncer } from './Announcer';

interface Props {
  title: string;
  children: ReactNode;
  /** The dialog's buttons, in reading order; the first one that is enabled takes the focus. */
  actions: ReactNode;
  /** While an action runs the dialog stays: Escape and the backdrop do nothing. */
  busy?: boolean;
  onClose(): void;
}

/**
 * A modal question above the whole page: the focus moves into it and stays there, Escape or a
 * press on the backdrop closes it, and on close the focus goes back to where it was.
 */
export function ConfirmDialog({ title, children, actions, busy = false, onClose }: Props) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const bodyId = useId();
  usePageScrollLock(true);
  useDialogFocus(dialog, true, { inertPage: true });

  // At the opening, and whenever an action has ended: a button that was pressed may have been
  // disabled or replaced meanwhile, which drops the focus.
  useEffect(() => {
    if (busy) return;
    const container = dialog.current;
    const active = document.activeElement;
    if (container && active instanceof Node && container.contains(active) && active !== container) return;
    container?.querySelector<HTMLElement>('.confirm-actions button:not(:disabled)')?.focus({ preventScroll: true });
  }, [busy]);

  useEffect(() => {
    if (busy) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [busy, onClose]);

  return createPortal(
    <div
      className="confirm-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) onClose();
      }}
    >
      <div
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        aria-busy={busy || undefined}
        tabIndex={-1}
        ref={dialog}
      >
        <DialogAnnouncer />
        <h2 className="confirm-title" id={titleId}>
          {title}
        </h2>
        <div className="confirm-body" id={bodyId}>
          {children}
        </div>
        <div className="confirm-actions">{actions}</div>
      </div>
    </div>,
    document.body,
  );
}
