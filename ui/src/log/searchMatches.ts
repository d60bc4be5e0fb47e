/** One match of the search: the line's number (see LogBuffer.end) and its columns, end excluded. */
export interface Match {
  number: number;
  start: number;
  end: number;
}

// Characters with a meaning in a pattern; with the `u` flag no others may be escaped.
const PATTERN_SYNTAX = /[\\^$.*+?()[\]{}|/]/g;

/** The query as plain text, matched case-insensitively by Unicode's case folding; null when empty. */
export function searchPattern(query: string): RegExp | null {
  return query ? new RegExp(query.replace(PATTERN_SYNTAX, '\\$&'), 'giu') : null;
}

/** Where `pattern` occurs in `line`, without overlaps, in order. */
export function matchesInLine(line: string, number: number, pattern: RegExp, into: Match[]): void {
  pattern.lastIndex = 0;
  for (let found = pattern.exec(line); found; found = pattern.exec(line)) {
    into.push({ number, start: found.index, end: found.index + found[0].length });
  }
}

/** No matches: the same list every time, so that an idle search changes nothing. */
const NONE: readonly Match[] = [];

/**
 * The matches of one query in the shown lines, kept up to date as lines come and go: a refresh
 * searches only the lines that came since the last one, and the matches of lines that left (by
 * the cap, a clear or a backlog) are dropped from the front. Lines keep their number while shown,
 * so a match is known by its line's number and columns.
 */
export class SearchMatches {
  private query = '';
  private pattern: RegExp | null = null;
  /** The matches, oldest first, from `head` on; those before `head` have left. */
  private list: Match[] = [];
  private head = 0;
  /** The number after the last line searched. */
  private searchedEnd = 0;

  /** The matches of `query` in `lines` (the newest numbered `end - 1`), oldest first. */
  update(lines: string[], end: number, query: string): readonly Match[] {
    const first = end - lines.length;
    if (query !== this.query) {
      this.query = query;
      this.pattern = searchPattern(query);
      this.searchedEnd = first;
      this.list = [];
      this.head = 0;
    }
    if (!this.pattern) return NONE;
    // Lines before `first` have left; if none of those searched is shown, all are new.
    if (this.searchedEnd < first) this.searchedEnd = first;
    while (this.head < this.list.length && this.list[this.head].number < first) this.head += 1;
    for (let number = this.searchedEnd; number < end; number += 1) {
      matchesInLine(lines[number - first], number, this.pattern, this.list);
    }
    this.searchedEnd = end;
    // Compacting once half the list has left keeps each match's cost constant.
    if (this.head > 1024 && this.head * 2 > this.list.length) {
      this.list = this.list.slice(this.head);
      this.head = 0;
    }
    return this.head ? this.list.slice(this.head) : this.list.slice();
  }
}

/** The index of the first match at or after (number, start), or `matches.length`. */
export function matchIndexFrom(matches: readonly Match[], number: number, start: number): number {
  let low = 0;
  let high = matches.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    const match = matches[middle];
    if (match.number < number || (match.number === number && match.start < start)) low = middle + 1;
    else high = middle;
  }
  return low;
}
