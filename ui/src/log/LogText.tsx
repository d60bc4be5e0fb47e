import { useLayoutEffect, useRef } from 'react';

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

interface Block {
  key: number;
  first: number;
  count: number;
  last: boolean;
  element: HTMLElement;
  text: Text;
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
 * Line numbers only grow, so blocks leave at the front and new ones join at the back.
 */
function writeBlocks(container: HTMLElement, blocks: Block[], lines: string[], end: number): Block[] {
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
    let block = known.get(key);
    known.delete(key);
    if (!block || block.first !== number || block.count !== count || block.last !== last) {
      const text = lines.slice(index, blockEnd).join('\n') + (last ? '' : '\n');
      if (block) {
        block.text.data = text;
        if (block.count !== count) block.element.style.containIntrinsicSize = intrinsicSize(count);
        block = { ...block, first: number, count, last };
      } else {
        const element = document.createElement('span');
        element.className = 'log-block';
        element.style.containIntrinsicSize = intrinsicSize(count);
        block = { key, first: number, count, last, element, text: element.appendChild(document.createTextNode(text)) };
        container.appendChild(element);
      }
    }
    next.push(block);
    index = blockEnd;
  }
  // Blocks no longer within the lines (the view was cleared or replaced): none are left over.
  for (const stale of known.values()) stale.element.remove();
  return next;
}

/**
 * The view's text: `lines` joined with line feeds, exactly, in blocks of LINES_PER_BLOCK lines by
 * line number, the newest `tailLines` always drawn. The blocks are written to the page directly
 * rather than rendered: a refresh costs the few text changes it brings, not a walk over every block.
 */
export function LogText({ lines, end, tailLines }: { lines: string[]; end: number; tailLines: number }) {
  const container = useRef<HTMLSpanElement>(null);
  const blocks = useRef<Block[]>([]);
  useLayoutEffect(() => {
    if (!container.current) return;
    blocks.current = writeBlocks(container.current, blocks.current, lines, end);
    markTail(blocks.current, end, tailLines);
  }, [lines, end, tailLines]);
  return <span className="log-lines" ref={container} />;
}
