import { useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { STAYS_REACHABLE } from './useDialogFocus';

/**
 * The page's one polite status region. Outcome lines (saved, paired, started, copied…) are spoken
 * through it, so that they are heard even when the line that shows them is inserted together with
 * its text, and heard once. Errors are not spoken here: their own lines carry role="alert".
 */
let spoken = { text: '', serial: 0 };
const listeners = new Set<() => void>();

/** Speaks `text` politely. The same text twice in a row is spoken twice. */
export function announce(text: string): void {
  spoken = { text, serial: spoken.serial + 1 };
  listeners.forEach((listener) => listener());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const current = () => spoken;

/** Forgets what was last spoken (a fresh page starts silent). */
export function resetAnnouncer(): void {
  spoken = { text: '', serial: 0 };
  listeners.forEach((listener) => listener());
}

/** For components that prefer a hook; `announce` itself may be called from anywhere. */
export function useAnnounce(): (text: string) => void {
  return announce;
}

/**
 * Rendered once, from the first frame on (a region inserted with its text may go unheard), at the
 * top of the document, where a window that puts the page out of reach leaves it heard.
 */
export function Announcer() {
  const { text, serial } = useSyncExternalStore(subscribe, current);
  return createPortal(
    <div className="visually-hidden" role="status" aria-live="polite" aria-atomic="true" {...{ [STAYS_REACHABLE]: '' }}>
      {/* A new element per announcement: screen readers speak a repeated text again. */}
      {text && <span key={serial}>{text}</span>}
    </div>,
    document.body,
  );
}
