import { type RefObject, useLayoutEffect, useRef } from 'react';
import { DISPLAY_CAP, drawnLine } from './longLines';

/**
 * Lines per block of the view. A refresh lays out only the blocks that changed: the new lines, the
 * last block they joined and the first one that lost lines. Fewer, larger blocks mean fewer
 * elements made and dropped per refresh under a flood, smaller ones less text laid out again when
 * the last block grows; 32 drew the flooded log fastest in the application's web view.
 */
export const LINES_PER_BLOCK = 32;

/** The view's line height in em (12 px × 1.55): a block's height is known without laying it out. */
const LINE_HEIGHT_EM = 1.55;

/**
 * The size of a block skipped out of sight: always the height of its lines (which may have changed
 * since it was drawn), and the width it was last drawn at (none before it is first drawn).
 */
function intrinsicSize(count: number): string {
  return `auto none ${count * LINE_HEIGHT_EM}em`;
}

/** Where a line's shown text starts in the page, how much of it is shown, and its marker if cut. */
interface LinePlace {
  node: Text;
  offset: number;
  shown: number;
  marker: HTMLElement | null;
}

interface Block {
  key: number;
  first: number;
  count: number;
  last: boolean;
  /** The number of the line of this block drawn whole although it is long, or -1. */
  whole: number;
  element: HTMLElement;
  /** The block's lines. */
  lines: string[];
  /** Where each line is; for a block of one text node, worked out when first asked for. */
  places: LinePlace[] | null;
  /** A block holding a cut line has an element per line (see lineBlock); others have none. */
  lineElements: HTMLElement[] | null;
}

/** The block's lines as one text node, kept and given the new text when there is one already. */
function fillText(element: HTMLElement, lines: string[], last: boolean): void {
  const text = lines.join('\n') + (last ? '' : '\n');
  const only = element.childNodes.length === 1 && element.firstChild instanceof Text ? element.firstChild : null;
  if (only) only.data = text;
  else element.replaceChildren(document.createTextNode(text));
}

/** Where each of the block's lines is (only the search asks, so a refresh does not). */
function placesIn(block: Block): LinePlace[] {
  if (!block.places) {
    const node = block.element.firstChild as Text;
    let offset = 0;
    block.places = block.lines.map((line) => {
      const place = { node, offset, shown: line.length, marker: null };
      offset += line.length + 1;
      return place;
    });
  }
  return block.places;
}

/** One line of a block that holds a cut line: its shown start, its marker, its line feed. */
function lineElement(line: string, whole: boolean, newline: boolean): { element: HTMLElement; place: LinePlace } {
  const { shown, more } = drawnLine(line, whole);
  const element = document.createElement('span');
  element.className = 'log-line';
  const node = document.createTextNode(shown < line.length ? line.slice(0, shown) : line);
  element.append(node);
  let marker: HTMLElement | null = null;
  if (more) {
    marker = document.createElement('span');
    marker.className = 'log-more';
    marker.textContent = more;
    element.append(marker);
  }
  if (newline) element.append('\n');
  return { element, place: { node, offset: 0, shown, marker } };
}

/**
 * A block holding a line longer than the display cap has an element per line: a line is laid out
 * once, when it comes, not again with every line that joins its block (a text node would be laid
 * out whole at each change, and long lines make that the most of a refresh). Lines leave at the
 * front and join at the back; the line drawn whole is made anew when it changes.
 */
function lineBlock(block: Block | undefined, element: HTMLElement, lines: string[], first: number, last: boolean, whole: number) {
  const newline = (index: number) => index < lines.length - 1 || !last;
  const build = (index: number) => lineElement(lines[index], first + index === whole, newline(index));
  const dropped = block?.lineElements ? first - block.first : -1;
  if (!block?.lineElements || dropped < 0 || dropped > block.count) {
    const made = lines.map((_, index) => build(index));
    element.replaceChildren(...made.map((line) => line.element));
    return { places: made.map((line) => line.place), lineElements: made.map((line) => line.element) };
  }
  const lineElements = block.lineElements.slice(dropped);
  const places = placesIn(block).slice(dropped);
  for (const gone of block.lineElements.slice(0, dropped)) gone.remove();
  // The block's former last line gets its line feed once lines come after it.
  const formerLast = lineElements.length - 1;
  if (block.last && formerLast >= 0 && newline(formerLast)) lineElements[formerLast].append('\n');
  for (const number of [block.whole, whole]) {
    const index = number - first;
    if (number === -1 || block.whole === whole || index < 0 || index >= lineElements.length) continue;
    const made = build(index);
    lineElements[index].replaceWith(made.element);
    lineElements[index] = made.element;
    places[index] = made.place;
  }
  for (let index = lineElements.length; index < lines.length; index += 1) {
    const made = build(index);
    element.append(made.element);
    lineElements.push(made.element);
    places.push(made.place);
  }
  return { places, lineElements };
}

/**
 * Blocks holding any of the newest `tailLines` lines are drawn whatever the engine thinks of
 * their visibility (class `log-tail`). While following, they are what the view shows: an engine
 * that finds a block on screen only after the frame that brought it would otherwise draw the view
 * twice, the second time with the block's lines.
 */
function markTail(blocks: Block[], end: number, tailLines: number): void {
  for (const block of blocks) {
    const tail = block.first + block.count > end - tailLines;
    if (block.element.classList.contains('log-tail') !== tail) block.element.classList.toggle('log-tail', tail);
  }
}

/**
 * Writes `lines` (the newest being number `end - 1`) into `container` as blocks split by line
 * number, so that a block keeps its element, text and layout while lines come and go around it.
 * `blocks` is what the container holds, oldest first; the blocks it holds afterwards are returned.
 * Line numbers only grow, so blocks leave at the front and new ones join at the back. The line
 * numbered `whole` is drawn whole even when long.
 */
function writeBlocks(container: HTMLElement, blocks: Block[], lines: string[], end: number, whole: number): Block[] {
  const first = end - lines.length;
  const firstKey = Math.floor(first / LINES_PER_BLOCK);
  let kept = 0;
  while (kept < blocks.length && blocks[kept].key < firstKey) kept += 1;
  for (const gone of blocks.slice(0, kept)) gone.element.remove();
  const known = new Map(blocks.slice(kept).map((block) => [block.key, block]));
  const next: Block[] = [];
  for (let index = 0; index < lines.length; ) {
    const number = first + index;
    const key = Math.floor(number / LINES_PER_BLOCK);
    const blockEnd = Math.min(lines.length, index + LINES_PER_BLOCK - (number % LINES_PER_BLOCK));
    const count = blockEnd - index;
    const last = blockEnd === lines.length;
    const wholeHere = whole >= number && whole < number + count ? whole : -1;
    let block = known.get(key);
    known.delete(key);
    if (!block || block.first !== number || block.count !== count || block.last !== last || block.whole !== wholeHere) {
      const element = block?.element ?? document.createElement('span');
      if (!block) {
        element.className = 'log-block';
        container.appendChild(element);
      }
      if (block?.count !== count) element.style.containIntrinsicSize = intrinsicSize(count);
      const blockLines = lines.slice(index, blockEnd);
      const cut = blockLines.some((line, at) => line.length > DISPLAY_CAP && number + at !== wholeHere);
      let filled: Pick<Block, 'places' | 'lineElements'> = { places: null, lineElements: null };
      if (cut || block?.lineElements) filled = lineBlock(block, element, blockLines, number, last, wholeHere);
      else fillText(element, blockLines, last);
      block = { key, first: number, count, last, whole: wholeHere, element, lines: blockLines, ...filled };
    }
    next.push(block);
    index = blockEnd;
  }
  // Blocks no longer within the lines (the view was cleared or replaced): none are left over.
  for (const stale of known.values()) stale.element.remove();
  return next;
}

/** The page's place of a column of a shown line, for the search's highlights. */
export interface TextPlace {
  node: Text;
  offset: number;
}

/** What the view's text offers the search: places of shown lines, markers, forcing a block drawn. */
export interface LogTextPlaces {
  /** The place of `column` in line `number`, clamped to its shown text; null when not shown. */
  place(number: number, column: number): TextPlace | null;
  /** How much of line `number` is shown, and its marker when cut; null when not shown. */
  line(number: number): { shown: number; marker: HTMLElement | null } | null;
  /** Line `number`'s block is drawn wherever it is, so that it can be measured (-1: none). */
  keepDrawn(number: number): void;
}

function placesOf(blocks: RefObject<Block[]>, kept: RefObject<HTMLElement | null>): LogTextPlaces {
  const find = (number: number) => {
    const list = blocks.current;
    let low = 0;
    let high = list.length - 1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      const block = list[middle];
      if (number < block.first) high = middle - 1;
      else if (number >= block.first + block.count) low = middle + 1;
      else return placesIn(block)[number - block.first];
    }
    return null;
  };
  return {
    place(number, column) {
      const found = find(number);
      return found && { node: found.node, offset: found.offset + Math.min(column, found.shown) };
    },
    line(number) {
      const found = find(number);
      return found && { shown: found.shown, marker: found.marker };
    },
    keepDrawn(number) {
      const found = find(number);
      const element = found?.node.parentElement?.closest<HTMLElement>('.log-block') ?? null;
      if (kept.current === element) return;
      kept.current?.classList.remove('log-kept');
      element?.classList.add('log-kept');
      kept.current = element;
    },
  };
}

interface Props {
  lines: string[];
  end: number;
  tailLines: number;
  /** The number of a line drawn whole although long (the current search match's), or -1. */
  whole?: number;
  /** Filled with the text's places for the search. */
  places?: RefObject<LogTextPlaces | null>;
}

/**
 * The view's text: `lines` joined with line feeds, exactly (a line longer than the display cap
 * shows its start and a marker of the rest), in blocks of LINES_PER_BLOCK lines by line number,
 * the newest `tailLines` always drawn. The blocks are written to the page directly rather than
 * rendered: a refresh costs the few text changes it brings, not a walk over every block.
 */
export function LogText({ lines, end, tailLines, whole = -1, places }: Props) {
  const container = useRef<HTMLSpanElement>(null);
  const blocks = useRef<Block[]>([]);
  const kept = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!container.current) return;
    blocks.current = writeBlocks(container.current, blocks.current, lines, end, whole);
    markTail(blocks.current, end, tailLines);
  }, [lines, end, tailLines, whole]);
  useLayoutEffect(() => {
    if (!places) return;
    places.current = placesOf(blocks, kept);
    return () => {
      places.current = null;
    };
  }, [places]);
  return <span className="log-lines" ref={container} />;
}
