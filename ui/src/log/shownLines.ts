import type { LogBuffer } from './logBuffer';

export interface ShownSnapshot {
  /** The shown lines, oldest first (`logLines`). */
  lines: string[];
  /** The number after the newest line (see LogBuffer.end). */
  end: number;
}

/**
 * The least time between two refreshes of the view while lines keep coming (about 30 refreshes a
 * second on a fast machine).
 */
export const LEAST_REFRESH_INTERVAL_MS = 30;

/**
 * The shown lines as an external store for the log view alone: a change of the buffer reaches the
 * view at an animation frame, however many lines came meanwhile, and re-renders only the view, not
 * the whole screen. While nothing watches (the panel is closed), nothing is scheduled: the lines
 * are taken from the buffer when the panel opens.
 *
 * Redrawing a full view costs a slow machine about two ordinary frames. Under a steady stream the
 * view is therefore refreshed at most every LEAST_REFRESH_INTERVAL_MS and never in two frames in a
 * row: every refresh is followed by a frame that draws nothing of the log, so the page (buttons,
 * pointer, scrolling) keeps a frame of its own between two refreshes however slow drawing gets.
 * A change after a quiet spell is drawn at the very next frame; a press of a button at once.
 */
export class ShownLines {
  private snapshot: ShownSnapshot = { lines: [], end: 0 };
  private stale = false;
  private frame = 0;
  /** The frame time of the last refresh, and whether a frame has passed without one since. */
  private refreshedAt = -Infinity;
  private skippedFrame = true;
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
    this.frame = requestAnimationFrame(this.onFrame);
  }

  private onFrame = (time: number): void => {
    this.frame = 0;
    if (!this.skippedFrame) {
      // The frame right after a refresh draws nothing of the log; it is asked for even when no
      // line came, so that a change after a quiet spell is not held back by it.
      this.skippedFrame = true;
      if (this.stale) this.frame = requestAnimationFrame(this.onFrame);
      return;
    }
    if (time - this.refreshedAt < LEAST_REFRESH_INTERVAL_MS) {
      this.frame = requestAnimationFrame(this.onFrame);
      return;
    }
    this.refreshedAt = time;
    this.skippedFrame = false;
    this.frame = requestAnimationFrame(this.onFrame);
    this.notify();
  };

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
