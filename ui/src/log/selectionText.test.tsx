import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LogText } from './LogText';
import { DISPLAY_CAP } from './longLines';
import { selectedLinesText } from './selectionText';

const wide = (name: string) => `${name} `.padEnd(DISPLAY_CAP + 500, name[0]);
const lines = ['first', wide('A'), 'middle', wide('B'), 'last'];

/** The view's text with its lines, and a way to name places in it: a text node holding `text`. */
function view(whole = -1) {
  const { container } = render(<LogText lines={lines} end={lines.length} tailLines={40} whole={whole} />);
  const lineText = container.querySelector('.log-lines')!;
  const textNodes = () => {
    const walker = document.createTreeWalker(lineText, NodeFilter.SHOW_TEXT);
    const found: Text[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) found.push(node as Text);
    return found;
  };
  /** The place `offset` characters into the first text node whose text starts with `start`. */
  const at = (start: string, offset: number): [Node, number] => [textNodes().find((node) => node.data.startsWith(start))!, offset];
  const select = (from: [Node, number], to: [Node, number]) => {
    const range = document.createRange();
    range.setStart(...from);
    range.setEnd(...to);
    return selectedLinesText(range, lineText, lines, 0, whole);
  };
  return { lineText, at, select };
}

describe('copying a selection over cut lines', () => {
  it.each([
    ['everything: every line whole', (v: ReturnType<typeof view>) => v.select([v.lineText, 0], [v.lineText, v.lineText.childNodes.length]), lines.join('\n')],
    ['within the shown start of a cut line: just that', (v: ReturnType<typeof view>) => v.select(v.at('A ', 2), v.at('A ', 10)), lines[1].slice(2, 10)],
    [
      'from a short line into a marker: to the cut line\'s end',
      (v: ReturnType<typeof view>) => v.select(v.at('first', 2), v.at('…', 3)),
      ['rst', lines[1]].join('\n'),
    ],
    [
      'from a marker on: the hidden rest and what follows',
      (v: ReturnType<typeof view>) => v.select(v.at('…', 1), v.at('middle', 3)),
      [lines[1].slice(DISPLAY_CAP), 'mid'].join('\n'),
    ],
    [
      'across two cut lines: both whole',
      (v: ReturnType<typeof view>) => v.select(v.at('A ', 0), v.at('last', 4)),
      lines.slice(1).join('\n'),
    ],
  ])('%s', (_, select, expected) => {
    expect(select(view())).toBe(expected);
  });

  it('takes a line drawn whole as it is shown', () => {
    const whole = view(1);
    expect(whole.select(whole.at('A ', 0), whole.at('A ', DISPLAY_CAP + 100))).toBe(lines[1].slice(0, DISPLAY_CAP + 100));
  });
});
