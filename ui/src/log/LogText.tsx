import { memo, useRef } from 'react';

/**
 * Lines per block of the view. A refresh lays out only the blocks that changed: the new lines, the
 * last block they joined and the first one that lost lines. Small blocks keep that little.
 */
export const LINES_PER_BLOCK = 20;

const Block = memo(function Block({ text }: { text: string }) {
  return <span className="log-block">{text}</span>;
});

interface BlockText {
  first: number;
  count: number;
  last: boolean;
  text: string;
}

/**
 * The view's text: `lines` joined with line feeds, split into blocks by line number so that a
 * block keeps its identity (and its layout) while lines come and go around it. The text content is
 * exactly the joined lines. A block's text is joined again only when its lines changed.
 */
export function LogText({ lines, end }: { lines: string[]; end: number }) {
  const joined = useRef(new Map<number, BlockText>());
  const previous = joined.current;
  const next = new Map<number, BlockText>();
  const first = end - lines.length;
  for (let index = 0; index < lines.length; ) {
    const number = first + index;
    const key = Math.floor(number / LINES_PER_BLOCK);
    const blockEnd = Math.min(lines.length, index + LINES_PER_BLOCK - (number % LINES_PER_BLOCK));
    const count = blockEnd - index;
    const last = blockEnd === lines.length;
    const known = previous.get(key);
    const reusable = known && known.first === number && known.count === count && known.last === last;
    next.set(key, reusable ? known : { first: number, count, last, text: lines.slice(index, blockEnd).join('\n') + (last ? '' : '\n') });
    index = blockEnd;
  }
  joined.current = next;
  return (
    <>
      {[...next].map(([key, block]) => (
        <Block key={key} text={block.text} />
      ))}
    </>
  );
}
