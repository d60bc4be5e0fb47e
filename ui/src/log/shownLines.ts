import type { LogBuffer } from './logBuffer';

export interface ShownSnapshot {
  /** The shown lines, oldest first (`logLines`). */
  lines: string[];
  /** The number after the newest line (see LogBuffer.end). */
  end: number;
}

/**
 * The time between two refreshes of the view while lines keep coming: at least 30 ms (about 30
 * refreshes a second), twice what the last refresh's frame took when that was longer, and at most
 * 40 ms, so that the log still moves well over 20 times a second.
 */
export const REFRESH_INTERVAL_MS = { least: 30, most: 40 };

/**
 * The shown lines as an external store for the log view alone: a change of the buffer reaches the
 * view at an animation frame, however many lines came meanwhile, and re-renders only the view, not
 * the whole screen. While nothing watches (the panel is closed), nothing is scheduled: the lines
 * are taken from the buffer when the panel opens.
 *
 * Redrawing a full view costs a slow machine more than a frame. Under a steady stream the view is
 * therefore refreshed every REFRESH_INTERVAL_MS at most, and not in two frames in a row unless a
 * refresh's frame alone takes the whole interval, so that the frames in between stay cheap and the
 * page (buttons, pointer, scrolling) keeps most of its frame rate. A change after a quiet spell is drawn at the very next frame; a press of a button at
 * once.
 */
export class ShownLines {
  private snapshot: ShownSnapshot = { lines: [], end: 0 };
  private stale = false;
  private frame = 0;
  /** The frame time of the last refresh, and whether a frame has passed without one since. */
  private refreshedAt = -Infinity;
  private skippedFrame = true;
  private interval = REFRESH_INTERVAL_MS.least;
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
      // The first frame after a refresh began when the refresh's frame was done. Unless the pace
      // has already passed (a frame that slow, or a quiet spell), it goes by without a refresh.
      const cost = time - this.refreshedAt;
      const { least, most } = REFRESH_INTERVAL_MS;
      this.interval = Math.min(most, Math.max(least, 2 * cost));
      this.skippedFrame = true;
    }
    if (time - this.refreshedAt < this.interval) {
      this.frame = requestAnimationFrame(this.onFrame);
      return;
    }
    this.refreshedAt = time;
    this.skippedFrame = false;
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
