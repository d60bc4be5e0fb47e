import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LINES_PER_BLOCK, LogText } from './LogText';
import { DISPLAY_CAP } from './longLines';

const numbered = (from: number, count: number) => Array.from({ length: count }, (_, index) => `l${from + index}`);
/** How many lines each block holds: blocks start at multiples of LINES_PER_BLOCK. */
function linesPerBlock(first: number, count: number): number[] {
  const counts = [];
  for (let number = first; number < first + count; ) {
    const blockEnd = Math.min(first + count, (Math.floor(number / LINES_PER_BLOCK) + 1) * LINES_PER_BLOCK);
    counts.push(blockEnd - number);
    number = blockEnd;
  }
  return counts;
}
const blocks = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>('.log-block')];

describe('log view text', () => {
  it.each([
    ['one line', 0, 1],
    ['a partial first block', 7, 250],
    ['exactly the cap on block edges', 300, 2000],
    ['the cap off block edges', 4321, 2000],
    ['empty lines at block edges', 19, 3],
  ])('holds exactly the joined lines for %s, in blocks on line-number edges', (_, first, count) => {
    const lines = first === 19 ? ['', '', ''] : numbered(first, count);
    const { container } = render(<LogText lines={lines} end={first + count} tailLines={40} />);
    expect(container.textContent).toBe(lines.join('\n'));
    expect(blocks(container).length).toBeLessThanOrEqual(Math.ceil(count / LINES_PER_BLOCK) + 1);
    // Every block but the last ends with its line feed; a block out of sight is as tall as its lines.
    const lineCounts = blocks(container).map((block, index, all) => block.textContent!.split('\n').length - (index < all.length - 1 ? 1 : 0));
    expect(lineCounts).toEqual(linesPerBlock(first, count));
    const sizes = blocks(container).map((block) => block.style.containIntrinsicSize);
    expect(sizes).toEqual(lineCounts.map((lines) => `auto none ${lines * 1.55}em`));
  });

  it('keeps the blocks that did not change when lines come and go', () => {
    const { container, rerender } = render(<LogText lines={numbered(0, 2000)} end={2000} tailLines={40} />);
    const before = blocks(container);
    const textsBefore = before.map((block) => block.firstChild);
    const shift = LINES_PER_BLOCK + LINES_PER_BLOCK / 2; // drops one block and half of the next
    rerender(<LogText lines={numbered(shift, 2000)} end={2000 + shift} tailLines={40} />);
    expect(container.textContent).toBe(numbered(shift, 2000).join('\n'));
    const after = blocks(container);
    // Every block still shown is the same element; the half block at the top, the formerly last
    // block and the new one have new text, all others keep their text nodes untouched.
    expect(after.slice(0, before.length - 1)).toEqual(before.slice(1));
    expect(after[0].textContent!.startsWith(`l${shift}\n`)).toBe(true);
    const untouched = after.slice(1, before.length - 2);
    expect(untouched.map((block) => block.firstChild)).toEqual(textsBefore.slice(2, before.length - 1));
    expect(untouched.map((block) => block.textContent)).toEqual(before.slice(2, -1).map((block) => block.textContent));
  });

  it('holds exactly the new lines when a backlog or a clear replaced all of them', () => {
    const { container, rerender } = render(<LogText lines={numbered(0, 2000)} end={2000} tailLines={40} />);
    rerender(<LogText lines={numbered(2000, 30)} end={2030} tailLines={40} />); // a backlog of 30 lines
    expect(container.textContent).toBe(numbered(2000, 30).join('\n'));
    expect(blocks(container)).toHaveLength(2);
    rerender(<LogText lines={['after a clear']} end={2031} tailLines={40} />);
    expect(container.textContent).toBe('after a clear');
    expect(blocks(container)).toHaveLength(1);
  });

  it('always draws the blocks holding the newest lines the view shows, and only those', () => {
    const tail = (container: HTMLElement) => blocks(container).map((block) => block.classList.contains('log-tail'));
    /** The blocks holding any of the lines from `end - tailLines` to `end - 1`, counted from the back. */
    const tailBlocks = (end: number, tailLines: number) =>
      Math.floor((end - 1) / LINES_PER_BLOCK) - Math.floor((end - tailLines) / LINES_PER_BLOCK) + 1;
    const { container, rerender } = render(<LogText lines={numbered(0, 2000)} end={2000} tailLines={40} />);
    const marked = tail(container);
    expect(marked.indexOf(true)).toBe(marked.length - tailBlocks(2000, 40));
    expect(marked.slice(marked.indexOf(true)).every(Boolean)).toBe(true);
    const formerTail = blocks(container).filter((block) => block.classList.contains('log-tail'));
    rerender(<LogText lines={numbered(500, 2000)} end={2500} tailLines={40} />);
    expect(formerTail.some((block) => block.classList.contains('log-tail'))).toBe(false);
    expect(tail(container).filter(Boolean)).toHaveLength(tailBlocks(2500, 40));
    // A taller view draws more of them.
    rerender(<LogText lines={numbered(500, 2000)} end={2500} tailLines={200} />);
    expect(tail(container).filter(Boolean)).toHaveLength(tailBlocks(2500, 200));
  });
});

describe('long lines in the view', () => {
  const long = (number: number, length: number) => `l${number} `.padEnd(length, 'x');
  const moreOf = (hidden: number) => `…（还有 ${hidden} 个字符未显示）`;
  const pair = '😀'; // two UTF-16 code units, one character

  it.each([
    ['a line at the cap', 'a'.repeat(DISPLAY_CAP), 'a'.repeat(DISPLAY_CAP)],
    ['a line one past the cap', 'b'.repeat(DISPLAY_CAP + 1), 'b'.repeat(DISPLAY_CAP) + moreOf(1)],
    ['a 10 KB line', 'c'.repeat(10240), 'c'.repeat(DISPLAY_CAP) + moreOf(10240 - DISPLAY_CAP)],
    [
      'a character across the cap, kept whole in the rest',
      'd'.repeat(DISPLAY_CAP - 1) + pair + pair,
      'd'.repeat(DISPLAY_CAP - 1) + moreOf(2),
    ],
  ])('shows %s as its start and a marker of the rest', (_, line, shown) => {
    const lines = ['before', line, 'after'];
    const { container } = render(<LogText lines={lines} end={3} tailLines={40} />);
    expect(container.textContent).toBe(['before', shown, 'after'].join('\n'));
    expect(container.querySelectorAll('.log-more')).toHaveLength(shown === line ? 0 : 1);
  });

  it('lays out each line of a block with long lines once while lines come and go around it', () => {
    const lines = (from: number, count: number) => Array.from({ length: count }, (_, index) => long(from + index, 5000));
    const { container, rerender } = render(<LogText lines={lines(0, 40)} end={40} tailLines={40} />);
    const lineOf = (number: number) => [...container.querySelectorAll('.log-line')].find((element) => element.textContent!.startsWith(`l${number} `));
    const kept = [lineOf(33), lineOf(39)];
    rerender(<LogText lines={lines(3, 45)} end={48} tailLines={40} />); // 3 left, 8 came
    expect(container.textContent).toBe(lines(3, 45).map((line) => line.slice(0, DISPLAY_CAP) + moreOf(5000 - DISPLAY_CAP)).join('\n'));
    expect([lineOf(33), lineOf(39)]).toEqual(kept);
    expect(lineOf(0)).toBeUndefined();
  });

  it('draws the line named whole without a marker, and cuts it again after', () => {
    const lines = ['short', long(1, 6000), long(2, 6000)];
    const { container, rerender } = render(<LogText lines={lines} end={3} tailLines={40} whole={1} />);
    expect(container.textContent).toBe(['short', lines[1], lines[2].slice(0, DISPLAY_CAP) + moreOf(6000 - DISPLAY_CAP)].join('\n'));
    rerender(<LogText lines={lines} end={3} tailLines={40} whole={-1} />);
    expect(container.querySelectorAll('.log-more')).toHaveLength(2);
    expect(container.textContent!.split('\n')).toHaveLength(3);
  });
});
