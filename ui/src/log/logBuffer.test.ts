import { describe, expect, it } from 'vitest';
import { LOG_CAP, LogBuffer, parseLogMessage } from './logBuffer';

const numbered = (from: number, count: number, prefix = 'l') =>
  Array.from({ length: count }, (_, index) => `${prefix}${from + index}`);

function feed(buffer: LogBuffer, lines: string[]) {
  for (const line of lines) buffer.receive(JSON.stringify({ type: 'line', line }));
}

describe('log messages', () => {
  it.each([
    ['a line object', '{"type":"line","line":"hello"}', { kind: 'line', line: 'hello' }],
    ['plain text', 'not json at all', { kind: 'line', line: 'not json at all' }],
    ['a bare JSON number', '42', { kind: 'line', line: '42' }],
    ['an object of another type', '{"type":"ping","line":"x"}', { kind: 'line', line: '{"type":"ping","line":"x"}' }],
    ['a line object whose line is not text', '{"type":"line","line":7}', { kind: 'line', line: '{"type":"line","line":7}' }],
    ['a backlog without a list', '{"type":"backlog","lines":"x"}', { kind: 'line', line: '{"type":"backlog","lines":"x"}' }],
    ['a JSON list', '["a"]', { kind: 'line', line: '["a"]' }],
    ['a backlog', '{"type":"backlog","lines":["a","b"]}', { kind: 'backlog', lines: ['a', 'b'] }],
  ])('%s', (_, text, expected) => {
    expect(parseLogMessage(text)).toEqual(expected);
  });
});

describe('log caps, pause and backlog', () => {
  it('keeps the newest 2000 lines: the 2001st pushes out the oldest', () => {
    const buffer = new LogBuffer();
    feed(buffer, numbered(1, 2001));
    expect(buffer.lines()).toHaveLength(LOG_CAP);
    expect(buffer.lines()[0]).toBe('l2');
    expect(buffer.lines().at(-1)).toBe('l2001');
    feed(buffer, numbered(2002, 9000));
    expect(buffer.lines()).toEqual(numbered(9002, 2000));
  });

  it('shows the last 2000 lines of a backlog of 5000', () => {
    const buffer = new LogBuffer();
    buffer.receive(JSON.stringify({ type: 'backlog', lines: numbered(1, 5000) }));
    expect(buffer.lines()).toEqual(numbered(3001, 2000));
  });

  it.each([
    ['3000 lines during the pause', 3000, numbered(1, 2000, 'n')],
    ['100 lines during the pause', 100, [...numbered(1, 500), ...numbered(1, 100, 'n')]],
  ])('pausing with 500 lines shown and receiving %s', (_, held, expected) => {
    const buffer = new LogBuffer();
    feed(buffer, numbered(1, 500));
    buffer.setPaused(true);
    feed(buffer, numbered(1, held, 'n'));
    expect(buffer.lines()).toEqual(numbered(1, 500));
    buffer.setPaused(false);
    expect(buffer.lines()).toEqual(held >= 2000 ? numbered(held - 1999, 2000, 'n') : expected);
  });

  it('replaces the view with a backlog that arrives while paused and drops the held lines', () => {
    const buffer = new LogBuffer();
    feed(buffer, ['old']);
    buffer.setPaused(true);
    feed(buffer, ['held']);
    buffer.receive(JSON.stringify({ type: 'backlog', lines: ['b1', 'b2'] }));
    expect(buffer.lines()).toEqual(['b1', 'b2']);
    buffer.setPaused(false);
    expect(buffer.lines()).toEqual(['b1', 'b2']);
  });

  it('clearing while paused shows only the lines of the pause after resuming', () => {
    const buffer = new LogBuffer();
    feed(buffer, ['before']);
    buffer.setPaused(true);
    feed(buffer, ['during']);
    buffer.clear();
    expect(buffer.lines()).toEqual([]);
    buffer.setPaused(false);
    expect(buffer.lines()).toEqual(['during']);
  });

  it('holds at most 2000 lines while paused', () => {
    const buffer = new LogBuffer();
    buffer.setPaused(true);
    feed(buffer, numbered(1, 4500));
    expect(buffer.heldCount()).toBe(LOG_CAP);
    buffer.setPaused(false);
    expect(buffer.lines()).toEqual(numbered(2501, 2000));
  });
});
