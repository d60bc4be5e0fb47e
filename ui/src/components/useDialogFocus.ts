import { type RefObject, useEffect } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements Tab stops at inside `container`, in document order. */
export function tabStops(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.closest('[hidden], [inert], [aria-hidden="true"]'),
  );
}

/** Elements of the page that stay reachable while a window holds the rest out of reach. */
export const STAYS_REACHABLE = 'data-stays-reachable';

/**
 * Every element beside `element` and beside each of its ancestors becomes inert (out of reach of
 * the mouse, the keyboard and assistive technology). Returns the undo.
 */
function makeRestInert(element: HTMLElement): () => void {
  const changed: HTMLElement[] = [];
  for (let node: HTMLElement | null = element; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node || !(sibling instanceof HTMLElement)) continue;
      if (sibling.hasAttribute('inert') || sibling.hasAttribute(STAYS_REACHABLE)) continue;
      sibling.setAttribute('inert', '');
      changed.push(sibling);
    }
  }
  return () => changed.forEach((sibling) => sibling.removeAttribute('inert'));
}

interface Options {
  /** Receives focus when the dialog opens (the dialog itself when absent). */
  initial?: RefObject<HTMLElement | null>;
  /** The rest of the page is made inert while the dialog is open. */
  inertPage?: boolean;
}

/**
 * A modal dialog's focus: it moves in when the dialog opens, Tab and Shift+Tab cycle within it,
 * focus that lands outside is brought back, and on close it returns to the control that had it
 * before (normally the one that opened the dialog).
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, open: boolean, options: Options = {}): void {
  const { initial, inertPage = false } = options;
  useEffect(() => {
    const container = dialog.current;
    if (!open || !container) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const undoInert = inertPage ? makeRestInert(container) : () => {};
    (initial?.current ?? container).focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || event.defaultPrevented) return;
      const stops = tabStops(container);
      const active = document.activeElement;
      const inside = active instanceof Node && container.contains(active) && active !== container;
      const wrapTo = (target: HTMLElement | undefined) => {
        event.preventDefault();
        (target ?? container).focus();
      };
      if (!stops.length) wrapTo(undefined);
      else if (event.shiftKey && (!inside || active === stops[0])) wrapTo(stops.at(-1));
      else if (!event.shiftKey && (!inside || active === stops.at(-1))) wrapTo(stops[0]);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof Node && !container.contains(event.target)) container.focus({ preventScroll: true });
    };
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      undoInert(); // before focus goes back: an inert control cannot take it
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [dialog, open, initial, inertPage]);
}
