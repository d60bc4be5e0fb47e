import { useEffect, useId, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { STAYS_REACHABLE } from './useDialogFocus';

/**
 * Spoken outcomes. Each announcement reaches assistive technology twice over: through the page's
 * live regions, for browsers and the screen readers that follow them, and through the console,
 * which raises the desktop's own announcement on the window. That second way is the one heard on
 * the Linux desktop: Orca 43 speaks no live region of a WebKitGTK page, and the web view reported
 * no event for a region's text, set or swapped, on Debian 12.
 *
 * The regions are there from the first frame and stay, their text set in place (a region inserted
 * with its text is heard by no screen reader). While a dialog holds the rest of the page out of
 * reach (WebKit hides whatever lies outside an aria-modal dialog), the dialog's own regions speak.
 */
export type Politeness = 'polite' | 'assertive';

let spoken = { text: '', politeness: 'polite' as Politeness, serial: 0 };
const listeners = new Set<() => void>();
/**
 * The newest announcement a region has said, and whether it was said in this turn of the event
 * loop (a dialog closing with its outcome unmounts its region before that is heard).
 */
let said = { serial: 0, thisTurn: false };
/** The dialogs' regions, innermost last; the page's own regions speak while there is none. */
let hosts: string[] = [];

function changed(): void {
  listeners.forEach((listener) => listener());
}

function tellConsole(text: string, politeness: Politeness): void {
  import('../bridge/commands')
    .then(({ announceInWindow }) => announceInWindow(text, politeness === 'assertive'))
    .catch(() => {}); // a page without the console (a browser, the tests) has its regions alone
}

/** Speaks `text`: politely for outcomes, assertively for failures. The same text twice is spoken twice. */
export function announce(text: string, politeness: Politeness = 'polite'): void {
  spoken = { text, politeness, serial: spoken.serial + 1 };
  changed();
  tellConsole(text, politeness);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const current = () => spoken;
const currentHosts = () => hosts;

/** Forgets what was last spoken (a fresh page starts silent). */
export function resetAnnouncer(): void {
  spoken = { text: '', politeness: 'polite', serial: 0 };
  said = { serial: 0, thisTurn: false };
  hosts = [];
  changed();
}

/** For components that prefer a hook; `announce` itself may be called from anywhere. */
export function useAnnounce(): (text: string, politeness?: Politeness) => void {
  return announce;
}

/**
 * A failure line (role="alert") is also announced by the console, whenever it appears or its text
 * changes: Orca does not speak an alert inserted into a WebKitGTK page. The line itself stays the
 * page's alert, so the text is not repeated in a region.
 */
export function useAnnouncedAlert(text: string | null | undefined): void {
  useEffect(() => {
    if (text) tellConsole(text, 'assertive');
  }, [text]);
}

/**
 * A polite and an assertive region whose text is set in place. A repeated text differs by an
 * invisible mark, so that it changes, and is spoken, again. Regions that begin to speak (at their
 * first frame, or as a dialog opens or closes) say only what is announced from then on, and the
 * outcome a closing dialog took with it: one its region never said, or said only in this turn.
 */
function Regions({ speaking }: { speaking: boolean }) {
  const { text, politeness, serial } = useSyncExternalStore(subscribe, current);
  const polite = useRef<HTMLDivElement>(null);
  const assertive = useRef<HTMLDivElement>(null);
  const speakingFrom = useRef<number | null>(null);
  const spokeBefore = useRef(false);
  const previous = useRef('');
  useLayoutEffect(() => {
    if (!speaking) {
      spokeBefore.current ||= speakingFrom.current !== null;
      speakingFrom.current = null;
    } else if (speakingFrom.current === null) {
      const takenAway = spokeBefore.current && (said.serial < serial || said.thisTurn);
      speakingFrom.current = takenAway ? serial - 1 : serial;
    }
    const fresh = speakingFrom.current !== null && serial > speakingFrom.current && text !== '';
    if (fresh && said.serial < serial) {
      said = { serial, thisTurn: true };
      queueMicrotask(() => (said = { ...said, thisTurn: false }));
    }
    const shown = !fresh ? '' : text === previous.current ? text + '\u200b' : text;
    previous.current = fresh && shown === text ? text : '';
    if (polite.current) polite.current.textContent = politeness === 'polite' ? shown : '';
    if (assertive.current) assertive.current.textContent = politeness === 'assertive' ? shown : '';
  }, [text, politeness, serial, speaking]);
  // Regions that do not speak now are out of the tree: one polite region is found at a time.
  return (
    <div aria-hidden={speaking ? undefined : true}>
      <div ref={polite} className="visually-hidden" role="status" aria-live="polite" aria-atomic="true" />
      <div ref={assertive} className="visually-hidden" aria-live="assertive" aria-atomic="true" />
    </div>
  );
}

/**
 * The page's regions, rendered once at the top of the document, where a window that puts the rest
 * of the page out of reach leaves them reachable.
 */
export function Announcer() {
  const open = useSyncExternalStore(subscribe, currentHosts);
  return createPortal(
    <div {...{ [STAYS_REACHABLE]: '' }}>
      <Regions speaking={open.length === 0} />
    </div>,
    document.body,
  );
}

/** A dialog's own regions, inside it; while it is the innermost dialog open, announcements go here. */
export function DialogAnnouncer() {
  const id = useId();
  const open = useSyncExternalStore(subscribe, currentHosts);
  useLayoutEffect(() => {
    hosts = [...hosts, id];
    changed();
    return () => {
      hosts = hosts.filter((host) => host !== id);
      changed();
    };
  }, [id]);
  return <Regions speaking={open[open.length - 1] === id} />;
}
