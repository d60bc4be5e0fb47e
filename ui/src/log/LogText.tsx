import { memo } from 'react';

/** Lines per block of the view. A new line re-lays out only the block it joins, not all 2000. */
export const LINES_PER_BLOCK = 100;

const Block = memo(function Block({ text }: { text: string }) {
  return <span className="log-block">{text}</span>;
});

/**
 * The view's text: `lines` joined with line feeds, split into blocks by line number so that a
 * block keeps its identity (and its layout) while lines come and go around it. The text content is
 * exactly the joined lines.
 */
export function LogText({ lines, end }: { lines: string[]; end: number }) {
  const first = end - lines.length;
  const blocks: { key: number; text: string }[] = [];
  for (let index = 0; index < lines.length; ) {
    const number = first + index;
    const blockEnd = Math.min(lines.length, index + LINES_PER_BLOCK - (number % LINES_PER_BLOCK));
    const last = blockEnd === lines.length;
    blocks.push({
      key: Math.floor(number / LINES_PER_BLOCK),
      text: lines.slice(index, blockEnd).join('\n') + (last ? '' : '\n'),
    });
    index = blockEnd;
  }
  return (
    <>
      {blocks.map((block) => (
        <Block key={block.key} text={block.text} />
      ))}
    </>
  );
}
