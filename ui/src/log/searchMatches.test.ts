import { describe, expect, it } from 'vitest';
import { LOG_CAP, LogBuffer } from './logBuffer';
import { matchIndexFrom, SearchMatches } from './searchMatches';

const fixture = [
  'INFO agent started',
  'error: disk full',
  'Warn: ERROR budget Error',
  'Über Straße ÜBER über',
  '日志 已保存 日志',
  'ΣΊΣΥΦΟΣ σίσυφος',
  'price (a+b)*2 = [x]',
  'no match here',
];

/** The matches of `query` over the fixture, as [line index, matched text]. */
function search(query: string): [number, string][] {
  return new SearchMatches().update(fixture, fixture.length, query).map((match) => [match.number, fixture[match.number].slice(match.start, match.end)]);
}

describe('log search', () => {
  it.each<[string, string, [number, string][]]>([
    ['nothing for an empty query', '', []],
    ['case-insensitive ASCII', 'error', [[1, 'error'], [2, 'ERROR'], [2, 'Error']]],
    ['case-insensitive beyond ASCII', 'über', [[3, 'Über'], [3, 'ÜBER'], [3, 'über']]],
    ['Greek, final sigma included', 'σίσυφος', [[5, 'ΣΊΣΥΦΟΣ'], [5, 'σίσυφος']]],
    ['Chinese, every occurrence', '日志', [[4, '日志'], [4, '日志']]],
    ['pattern characters as plain text', '(a+b)*2', [[6, '(a+b)*2']]],
    ['brackets as plain text', '[x]', [[6, '[x]']]],
    ['a dot is a dot', 'a.b', []],
    ['no match', 'absent', []],
    ['a space', 'disk full', [[1, 'disk full']]],
  ])('%s', (_, query, expected) => {
    expect(search(query)).toEqual(expected);
  });

  it('stays correct while lines arrive and leave by the cap, and after a clear and a backlog', () => {
    const buffer = new LogBuffer();
    const matches = new SearchMatches();
    const update = () => matches.update(buffer.lines(), buffer.end(), 'hit');
    for (let index = 0; index < 1500; index += 1) buffer.append(index % 10 === 0 ? `line ${index} HIT` : `line ${index}`);
    expect(update()).toHaveLength(150);
    for (let index = 1500; index < 3000; index += 1) buffer.append(index % 10 === 0 ? `line ${index} hit` : `line ${index}`);
    // The shown lines are 1000 to 2999: lines 0 to 999 left by the cap, with their matches.
    const after = update();
    expect(after).toHaveLength(200);
    expect(after[0].number).toBe(3000 - LOG_CAP);
    expect(after.at(-1)!.number).toBe(2990);
    buffer.clear();
    expect(update()).toEqual([]);
    buffer.replace(['a hit', 'none', 'hit hit']);
    expect(update().map((match) => match.number - (buffer.end() - 3))).toEqual([0, 2, 2]);
  });

  it('finds the next match from a place, for stepping', () => {
    const matches = new SearchMatches().update(fixture, fixture.length, 'error');
    expect(matchIndexFrom(matches, 2, 0)).toBe(1);
    expect(matchIndexFrom(matches, 2, 8)).toBe(2);
    expect(matchIndexFrom(matches, 7, 0)).toBe(3);
  });
});
