import type { LogBuffer } from './logBuffer';

export interface ShownSnapshot {
  /** The shown lines, oldest first (`logLines`). */
  lines: string[];
  /** The number after the newest line (see LogBuffer.end). */
  end: number;
}

/**
 * The shown lines as an external store for the log view alone: a change of the buffer reaches the
 * view at the next animation frame, however many lines came meanwhile, and re-renders only the
 * view, not the whole screen. While nothing watches (the panel is closed), nothing is scheduled:
 * the lines are taken from the buffer when the panel opens.
 */
export class ShownLines {
  private snapshot: ShownSnapshot = { lines: [], end: 0 };
  private stale = false;
  private frame = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly buffer: LogBuffer) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
      if (!this.listeners.size) this.cancelFrame();
    };
  };

  getSnapshot = (): ShownSnapshot => {
    if (this.stale) {
      this.stale = false;
      this.snapshot = { lines: this.buffer.lines(), end: this.buffer.end() };
    }
    return this.snapshot;
  };

  /** The lines the view shows now (a change still waiting for its frame is not among them). */
  drawn(): string[] {
    return this.snapshot.lines;
  }

  /** The buffer changed: the view learns it at the next frame. */
  changedSoon(): void {
    this.stale = true;
    if (this.frame || !this.listeners.size) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.notify();
    });
  }

  /** The buffer changed by a press of a button: the view learns it at once. */
  changedNow(): void {
    this.stale = true;
    this.cancelFrame();
    this.notify();
  }

  dispose(): void {
    this.cancelFrame();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  private cancelFrame(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }
}
