import { useLayoutEffect, useRef } from 'react';

/**
 * Lines per block of the view. A refresh lays out only the blocks that changed: the new lines, the
 * last block they joined and the first one that lost lines. Small blocks keep that little.
 */
export const LINES_PER_BLOCK = 20;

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
  text: Text;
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
  for (const gone of blocks.slice(0, kept)) gone.text.parentNode?.parentNode?.removeChild(gone.text.parentNode);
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
        if (block.count !== count) (block.text.parentNode as HTMLElement).style.containIntrinsicSize = intrinsicSize(count);
        block = { ...block, first: number, count, last };
      } else {
        const element = document.createElement('span');
        element.className = 'log-block';
        element.style.containIntrinsicSize = intrinsicSize(count);
        block = { key, first: number, count, last, text: element.appendChild(document.createTextNode(text)) };
        container.appendChild(element);
      }
    }
    next.push(block);
    index = blockEnd;
  }
  // Blocks no longer within the lines (the view was cleared or replaced): none are left over.
  for (const stale of known.values()) stale.text.parentNode?.parentNode?.removeChild(stale.text.parentNode);
  return next;
}

/**
 * The view's text: `lines` joined with line feeds, exactly, in blocks of LINES_PER_BLOCK lines by
 * line number. The blocks are written to the page directly rather than rendered: a refresh costs
 * the few text changes it brings, not a walk over every block.
 */
export function LogText({ lines, end }: { lines: string[]; end: number }) {
  const container = useRef<HTMLSpanElement>(null);
  const blocks = useRef<Block[]>([]);
  useLayoutEffect(() => {
    if (container.current) blocks.current = writeBlocks(container.current, blocks.current, lines, end);
  }, [lines, end]);
  return <span className="log-lines" ref={container} />;
}
