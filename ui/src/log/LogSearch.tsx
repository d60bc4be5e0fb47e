import { type KeyboardEvent, memo, type RefObject, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronUp, Search } from 'lucide-react';
import { type Match, matchIndexFrom, SearchMatches } from './searchMatches';
import { shownLength } from './longLines';
import type { LogTextPlaces } from './LogText';
import { followsBottom } from './viewFollow';
import { announce } from '../components/Announcer';

/** The names of the highlights in the page's registry (styled by ::highlight in the style sheet). */
const MATCHES = 'log-match';
const CURRENT = 'log-match-current';

/** The engine paints ranges without touching the text (the CSS Custom Highlight API). */
const canHighlight = () => typeof CSS !== 'undefined' && 'highlights' in CSS && typeof Highlight === 'function';

function clearHighlights(): void {
  CSS.highlights.delete(MATCHES);
  CSS.highlights.delete(CURRENT);
}

interface Options {
  lines: string[];
  end: number;
  follow: boolean;
  /** How many lines the view shows at once. */
  viewLines: number;
  view: RefObject<HTMLPreElement | null>;
  places: RefObject<LogTextPlaces | null>;
  onFollowChange(follow: boolean): void;
}

export interface LogSearch {
  query: string;
  setQuery(query: string): void;
  /** The matches in the shown lines. */
  count: number;
  /** The current match's place among them, from 1; 0 when there is none. */
  position: number;
  step(direction: 1 | -1): void;
  /** The number of the line drawn whole so that the current match, past the display cap, shows. */
  whole: number;
  /** The view scrolled: highlights follow what is in sight. */
  onScroll(): void;
}

/**
 * The ranges that show `match`: its shown part, and the cut line's marker when the match lies
 * (partly) in the part not shown.
 */
function matchRanges(match: Match, places: LogTextPlaces): StaticRange[] {
  const line = places.line(match.number);
  if (!line) return [];
  const ranges: StaticRange[] = [];
  if (match.start < line.shown) {
    const start = places.place(match.number, match.start)!;
    const end = places.place(match.number, match.end)!;
    ranges.push(new StaticRange({ startContainer: start.node, startOffset: start.offset, endContainer: end.node, endOffset: end.offset }));
  }
  const text = line.marker?.firstChild;
  if (match.end > line.shown && text) {
    ranges.push(new StaticRange({ startContainer: text, startOffset: 0, endContainer: text, endOffset: text.textContent!.length }));
  }
  return ranges;
}

/** Scrolls the view so that the match is in sight: centred when it was out of sight. */
function scrollToMatch(view: HTMLElement, match: Match, places: LogTextPlaces): void {
  places.keepDrawn(match.number);
  const start = places.place(match.number, match.start);
  const end = places.place(match.number, match.end);
  if (!start || !end) return;
  const range = document.createRange();
  range.setStart(start.node, start.offset);
  range.setEnd(end.node, end.offset);
  if (typeof range.getBoundingClientRect !== 'function') return; // no layout (tests without an engine)
  const rect = range.getBoundingClientRect();
  const box = view.getBoundingClientRect();
  if (rect.top < box.top || rect.bottom > box.top + view.clientHeight) {
    view.scrollTop += rect.top - box.top - (view.clientHeight - rect.height) / 2;
  }
  if (rect.left < box.left || rect.right > box.left + view.clientWidth) {
    view.scrollLeft += rect.left - box.left - view.clientWidth / 3;
  }
}

/**
 * The log search: plain text, case-insensitive, over the shown lines as they come and go. The
 * current match is known by its line's number and place, so it stays put while lines arrive; when
 * its line leaves, the oldest match still shown takes its place. A new query starts at the newest
 * match, where a following view is. Matches in sight are highlighted; those in the hidden part of
 * a long line light up its marker, and the current one's line is drawn whole.
 */
export function useLogSearch({ lines, end, follow, viewLines, view, places, onFollowChange }: Options): LogSearch {
  const [query, setQueryState] = useState('');
  const [pinned, setPinned] = useState<{ number: number; start: number } | null>(null);
  const [searcher] = useState(() => new SearchMatches());
  const scrollPending = useRef(false);
  const scrollTop = useRef(0);
  const painted = useRef(false);
  const lineHeight = useRef<number | null>(null);
  const [scrolled, setScrolled] = useState(0);

  const matches = useMemo(() => searcher.update(lines, end, query), [searcher, lines, end, query]);
  const first = end - lines.length;
  let index = -1;
  if (matches.length) index = pinned ? Math.min(matchIndexFrom(matches, pinned.number, pinned.start), matches.length - 1) : matches.length - 1;
  const current = index >= 0 ? matches[index] : null;
  const whole = current && current.end > shownLength(lines[current.number - first]) ? current.number : -1;

  useEffect(() => {
    if (!pinned && current) setPinned({ number: current.number, start: current.start });
  }, [pinned, current]);

  const setQuery = useCallback((next: string) => {
    setQueryState(next);
    setPinned(null);
  }, []);

  const step = useCallback(
    (direction: 1 | -1) => {
      if (!matches.length) return;
      const next = (index + direction + matches.length) % matches.length;
      setPinned({ number: matches[next].number, start: matches[next].start });
      scrollPending.current = true;
      announce(`第 ${next + 1} 处，共 ${matches.length} 处匹配`);
    },
    [matches, index],
  );

  useLayoutEffect(() => {
    const element = view.current;
    const found = places.current;
    if (!element || !found) return;
    if (scrollPending.current && current) {
      scrollPending.current = false;
      scrollToMatch(element, current, found);
      scrollTop.current = element.scrollTop;
      onFollowChange(followsBottom(element));
    }
    if (!canHighlight()) return;
    if (!query) {
      // Nothing to redraw for each refresh while no search is active.
      if (painted.current) clearHighlights();
      painted.current = false;
      found.keepDrawn(-1);
      return;
    }
    painted.current = true;
    // Only the matches in the lines in sight are highlighted: every highlighted range costs the
    // engine work at each refresh, and a flood of matching lines brings a screenful each time.
    lineHeight.current ??= parseFloat(getComputedStyle(element).lineHeight) || 18.6;
    const top = follow ? end - viewLines : first + Math.floor(scrollTop.current / lineHeight.current);
    const all = new Highlight();
    for (let at = matchIndexFrom(matches, top - 1, 0); at < matches.length && matches[at].number <= top + viewLines; at += 1) {
      for (const range of matchRanges(matches[at], found)) all.add(range);
    }
    const shown = new Highlight(...(current ? matchRanges(current, found) : []));
    shown.priority = 1;
    CSS.highlights.set(MATCHES, all);
    CSS.highlights.set(CURRENT, shown);
  }, [matches, current, whole, follow, viewLines, first, end, query, scrolled, view, places, onFollowChange]);

  useEffect(
    () => () => {
      if (canHighlight()) clearHighlights();
    },
    [],
  );

  const onScroll = () => {
    const element = view.current;
    if (!element || !query) return;
    scrollTop.current = element.scrollTop;
    setScrolled((count) => count + 1);
  };

  return { query, setQuery, count: matches.length, position: index + 1, step, whole, onScroll };
}

interface BarProps {
  query: string;
  count: number;
  position: number;
  setQuery(query: string): void;
  step(direction: 1 | -1): void;
  field: RefObject<HTMLInputElement | null>;
  view: RefObject<HTMLPreElement | null>;
}

/**
 * The search field, the count "n / m" and the steps; Enter and Shift+Enter step, Escape leaves.
 * While no search is active, a refresh of the lines leaves it alone.
 */
export const LogSearchBar = memo(function LogSearchBar({ query, count, position, setQuery, step, field, view }: BarProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      step(event.shiftKey ? -1 : 1);
    } else if (event.key === 'Escape') {
      // Leaves the field for the view; the query stays, and the panel stays open.
      event.preventDefault();
      view.current?.focus({ preventScroll: true });
    }
  };
  return (
    <div className="log-search" role="search">
      <Search size={14} className="log-search-icon" aria-hidden="true" />
      <input
        ref={field}
        type="search"
        className="text-field log-search-field"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onKeyDown}
        placeholder="搜索日志"
        aria-label="搜索日志"
        spellCheck={false}
        autoComplete="off"
      />
      {query && (
        <span className="log-search-count">
          {position} / {count}
        </span>
      )}
      <button
        type="button"
        className="compact-action square-action"
        aria-label="上一个匹配"
        title="上一个匹配（Shift+Enter）"
        disabled={!count}
        onClick={() => step(-1)}
      >
        <ChevronUp size={16} />
      </button>
      <button
        type="button"
        className="compact-action square-action"
        aria-label="下一个匹配"
        title="下一个匹配（Enter）"
        disabled={!count}
        onClick={() => step(1)}
      >
        <ChevronDown size={16} />
      </button>
    </div>
  );
});
