import {
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import { Clipboard, Pause, Play, Save, Trash2, X } from 'lucide-react';
import { LogText, type LogTextPlaces } from './LogText';
import { LogSearchBar, useLogSearch } from './LogSearch';
import { DISPLAY_CAP } from './longLines';
import { selectedLinesText } from './selectionText';
import { followsBottom } from './viewFollow';
import type { ShownLines } from './shownLines';
import { createPortal } from 'react-dom';
import { usePageScrollLock } from '../components/usePageScrollLock';
import { useDialogFocus } from '../components/useDialogFocus';
import { clipboardText } from '../clipboard';
import { DialogAnnouncer, useAnnouncedAlert } from '../components/Announcer';

export { FOLLOW_THRESHOLD_PX } from './viewFollow';

interface Props {
  deviceName: string;
  /** The shown lines; the view alone watches them. */
  lines: ShownLines;
  paused: boolean;
  follow: boolean;
  onFollowChange(follow: boolean): void;
  onTogglePause(): void;
  onClear(): void;
  onCopy(): void;
  onSave(): void;
  /** Why the last "保存日志…" failed, or empty. */
  saveError?: string;
  onClose(): void;
}

/**
 * Escape closes the panel wherever the focus is inside it (the page behind is out of reach),
 * unless a control inside used it (Escape in the search field leaves the field).
 */
function useEscapeCloses(onClose: () => void): void {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
}

/** While the panel is shown the page draws less beneath it (see the style sheet). */
function useMarkOpenOnRoot(): void {
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.logWindow = 'open';
    return () => {
      delete root.dataset.logWindow;
    };
  }, []);
}

/** Select-all with the focus in the view selects the view's text, not the whole page. */
function selectAllOfView(event: KeyboardEvent<HTMLPreElement>): void {
  const { ctrlKey, metaKey, altKey, shiftKey, key } = event;
  if (!(ctrlKey || metaKey) || altKey || shiftKey || key.toLowerCase() !== 'a') return;
  event.preventDefault();
  document.getSelection()?.selectAllChildren(event.currentTarget);
}

/** Ctrl+F anywhere in the panel goes to the search field, its text selected. */
function useFindKey(field: RefObject<HTMLInputElement | null>): void {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const { ctrlKey, metaKey, altKey, shiftKey, key } = event;
      if (!(ctrlKey || metaKey) || altKey || shiftKey || key.toLowerCase() !== 'f') return;
      event.preventDefault();
      field.current?.focus();
      field.current?.select();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [field]);
}

/**
 * A copy of a selection in the view takes the selection's text: every selected line, joined by
 * line feeds, NUL characters made clipboard-safe (see clipboardText). A long line cut on screen is
 * copied whole where the selection covers its end (see selectedLinesText).
 */
function copySelection(event: ClipboardEvent<HTMLPreElement>, lines: string[], first: number, whole: number): void {
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed) return;
  const container = event.currentTarget.querySelector('.log-lines');
  // Blocks of cut lines have an element per line, which the engine's own selection text would
  // separate by extra line feeds: their text is taken from the lines themselves.
  const byLine = container?.querySelector('.log-line') || lines.some((line) => line.length > DISPLAY_CAP);
  const text = container && byLine ? selectedLinesText(selection.getRangeAt(0), container, lines, first, whole) : selection.toString();
  event.clipboardData.setData('text/plain', clipboardText(text));
  event.preventDefault();
}

interface ViewProps {
  lines: ShownLines;
  follow: boolean;
  onFollowChange(follow: boolean): void;
  ref: RefObject<HTMLPreElement | null>;
  searchField: RefObject<HTMLInputElement | null>;
}

/** Lines the view is taken to show before it has been measured (a tall window's worth). */
const UNMEASURED_VIEW_LINES = 64;

/**
 * How many lines the view shows at once, plus one for a line cut in half, kept up to date as the
 * window is resized (a layout read there, never in a refresh).
 */
function useViewLines(view: RefObject<HTMLPreElement | null>): number {
  const [count, setCount] = useState(UNMEASURED_VIEW_LINES);
  useEffect(() => {
    const element = view.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const lineHeight = parseFloat(getComputedStyle(element).lineHeight);
      if (lineHeight > 0) setCount(Math.ceil(element.clientHeight / lineHeight) + 1);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [view]);
  return count;
}

/**
 * The view alone watches the shown lines: a refresh re-renders the text and the search bar, not
 * the toolbar. While following, the refresh that wrote the lines scrolls to the end (at most once
 * per refresh).
 */
function LogView({ lines: store, follow, onFollowChange, ref: view, searchField }: ViewProps) {
  const { lines, end } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const viewLines = useViewLines(view);
  const places = useRef<LogTextPlaces | null>(null);
  const search = useLogSearch({ lines, end, follow, viewLines, view, places, onFollowChange });

  useLayoutEffect(() => {
    const element = view.current;
    if (follow && element) element.scrollTop = element.scrollHeight;
  }, [lines, follow, view]);

  const onScroll = () => {
    const element = view.current;
    if (!element) return;
    onFollowChange(followsBottom(element));
    search.onScroll();
  };

  return (
    <>
      <LogSearchBar
        query={search.query}
        count={search.count}
        position={search.position}
        setQuery={search.setQuery}
        step={search.step}
        field={searchField}
        view={view}
      />
      <pre
        className="log-view"
        ref={view}
        onScroll={onScroll}
        onKeyDown={selectAllOfView}
        onCopy={(event) => copySelection(event, lines, end - lines.length, search.whole)}
        tabIndex={0}
        role="log"
        // A busy Agent would flood a screen reader line by line: the toolbar's pause state and the
        // announced outcomes (paused with N lines, cleared, copied) say what matters.
        aria-live="off"
        aria-label="日志内容"
      >
        {lines.length ? (
          <LogText lines={lines} end={end} tailLines={viewLines} whole={search.whole} places={places} />
        ) : (
          '等待日志…'
        )}
      </pre>
    </>
  );
}

export function LogWindow(props: Props) {
  const { onClose } = props;
  const view = useRef<HTMLPreElement>(null);
  const panel = useRef<HTMLElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  usePageScrollLock(true);
  // The page behind is out of reach while the panel is open; focus starts in the view and goes
  // back to the log button when the panel closes.
  useDialogFocus(panel, true, { initial: view, inertPage: true });
  useEscapeCloses(onClose);
  useAnnouncedAlert(props.saveError);
  useFindKey(searchField);
  useMarkOpenOnRoot();

  return createPortal(
    <div className="log-window-layer">
      <div className="log-window-shadow" aria-hidden="true" />
      <section className="log-window" role="dialog" aria-modal="true" aria-labelledby="log-window-title" ref={panel} tabIndex={-1}>
        <DialogAnnouncer />
        <div className="log-toolbar">
          <div className="log-title">
            <h2 className="log-heading" id="log-window-title">
              运行日志
            </h2>
            <span className="log-subtitle">{props.deviceName} · 实时日志</span>
          </div>
          <div className="log-actions">
            <button type="button" className="compact-action" onClick={props.onTogglePause}>
              {props.paused ? <Play size={15} /> : <Pause size={15} />}
              {props.paused ? '继续' : '暂停'}
            </button>
            <button type="button" className="compact-action" onClick={props.onClear}>
              <Trash2 size={15} />
              清空
            </button>
            <button type="button" className="compact-action" onClick={props.onCopy}>
              <Clipboard size={15} />
              复制
            </button>
            <button type="button" className="compact-action" aria-haspopup="dialog" onClick={props.onSave}>
              <Save size={15} />
              保存日志…
            </button>
            <button
              type="button"
              className="compact-action square-action"
              aria-label="关闭运行日志"
              title="关闭"
              onClick={onClose}
            >
              <X size={16} />
            </button>
          </div>
        </div>
        {props.saveError && (
          <p className="error-line log-save-error" role="alert">
            {props.saveError}
          </p>
        )}
        <LogView
          lines={props.lines}
          follow={props.follow}
          onFollowChange={props.onFollowChange}
          ref={view}
          searchField={searchField}
        />
      </section>
    </div>,
    document.body,
  );
}
