// The console's lines and the lines held back while paused, both capped at LOG_CAP.
// Appends are amortised O(1): the arrays grow by a quarter of the cap before they are cut back
// (more slack would keep more lines alive than are shown: 10 MB more of 10 KB lines per quarter).
export const LOG_CAP = 2000;
const SLACK = LOG_CAP / 4;

export type LogMessage = { kind: 'backlog'; lines: string[] } | { kind: 'line'; line: string };

/** Backlog and line objects by their shape; anything else is one raw line of the whole text. */
export function parseLogMessage(text: string): LogMessage {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { kind: 'line', line: text };
  }
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const message = value as { type?: unknown; lines?: unknown; line?: unknown };
    if (message.type === 'backlog' && Array.isArray(message.lines)) {
      return { kind: 'backlog', lines: message.lines.map(String) };
    }
    if (message.type === 'line' && typeof message.line === 'string') {
      return { kind: 'line', line: message.line };
    }
  }
  return { kind: 'line', line: text };
}

function pushCapped(list: string[], line: string): void {
  list.push(line);
  if (list.length >= LOG_CAP + SLACK) list.splice(0, list.length - LOG_CAP);
}

function lastCapped(list: string[]): string[] {
  return list.length > LOG_CAP ? list.slice(list.length - LOG_CAP) : list.slice();
}

export class LogBuffer {
  private shown: string[] = [];
  private held: string[] = [];
  private pausedNow = false;
  /** How many lines have ever been shown: the newest shown line is number `shownEnd - 1`. */
  private shownEnd = 0;

  get paused(): boolean {
    return this.pausedNow;
  }

  /** The lines to show, oldest first, at most LOG_CAP. */
  lines(): string[] {
    return lastCapped(this.shown);
  }

  /** The number of the line after the newest shown one; lines keep their number while shown. */
  end(): number {
    return this.shownEnd;
  }

  heldCount(): number {
    return Math.min(this.held.length, LOG_CAP);
  }

  append(line: string): void {
    if (this.pausedNow) {
      pushCapped(this.held, line);
    } else {
      pushCapped(this.shown, line);
      this.shownEnd += 1;
    }
  }

  /** A backlog replaces the shown lines at once, also while paused, and drops what was held. */
  replace(lines: string[]): void {
    this.held = [];
    this.shown = lastCapped(lines);
    this.shownEnd += lines.length;
  }

  /** Applies one message; true when it changed the shown lines (held lines are not shown). */
  apply(message: LogMessage): boolean {
    if (message.kind === 'backlog') {
      this.replace(message.lines);
      return true;
    }
    const shown = !this.pausedNow;
    this.append(message.line);
    return shown;
  }

  receive(text: string): boolean {
    return this.apply(parseLogMessage(text));
  }

  clear(): void {
    this.shown = [];
  }

  /** Resuming moves every held line behind the shown ones. */
  setPaused(paused: boolean): void {
    if (this.pausedNow && !paused && this.held.length) {
      const taken = lastCapped(this.held);
      this.held = [];
      this.shown = lastCapped(this.shown.concat(taken));
      this.shownEnd += taken.length;
    }
    this.pausedNow = paused;
  }
}
