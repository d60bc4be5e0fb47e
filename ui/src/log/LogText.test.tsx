import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { LogText } from './LogText';

const numbered = (from: number, count: number) => Array.from({ length: count }, (_, index) => `l${from + index}`);

describe('log view text', () => {
  it.each([
    ['one line', 0, 1],
    ['a partial first block', 7, 250],
    ['exactly the cap on block edges', 300, 2000],
    ['the cap off block edges', 4321, 2000],
  ])('holds exactly the joined lines for %s', (_, first, count) => {
    const lines = numbered(first, count);
    const { container } = render(<LogText lines={lines} end={first + count} />);
    expect(container.textContent).toBe(lines.join('\n'));
    expect(container.querySelectorAll('.log-block').length).toBeLessThanOrEqual(Math.ceil(count / 100) + 1);
  });

  it('keeps the blocks that did not change when lines come and go', () => {
    const { container, rerender } = render(<LogText lines={numbered(0, 2000)} end={2000} />);
    const middle = container.querySelectorAll('.log-block')[10];
    rerender(<LogText lines={numbered(30, 2000)} end={2030} />);
    expect(container.textContent).toBe(numbered(30, 2000).join('\n'));
    expect(container.querySelectorAll('.log-block')[10]).toBe(middle);
  });
});
