import { afterEach, describe, expect, it, vi } from 'vitest';
import { LogBuffer } from './logBuffer';
import { ShownLines } from './shownLines';

/** Animation frames the test runs by hand, each at the time it gives. */
function installFrames() {
  let queue: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => queue.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  return (time: number) => {
    const due = queue;
    queue = [];
    for (const callback of due) callback(time);
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

/**
 * A steady stream: a line before every frame; frames that refresh the view take `drawMs`, the
 * others `frameMs`. Returns the times of the frames that refreshed.
 */
function stream({ frameMs, drawMs, seconds }: { frameMs: number; drawMs: number; seconds: number }): number[] {
  const runFrame = installFrames();
  const buffer = new LogBuffer();
  const shown = new ShownLines(buffer);
  const refreshes: number[] = [];
  let now = 1000;
  let refreshed = false;
  shown.subscribe(() => {
    refreshed = true;
    refreshes.push(now);
  });
  for (let line = 0; now < 1000 + seconds * 1000; line += 1) {
    buffer.append(`line ${line}`);
    shown.changedSoon();
    refreshed = false;
    runFrame(now);
    now += refreshed ? drawMs : frameMs;
  }
  return refreshes;
}

describe('pacing of the view under a steady stream', () => {
  it.each([
    ['a fast machine', 13, 8, 25],
    ['a slow machine', 13, 28, 20],
    ['a machine slower than the pace', 35, 45, 12],
  ])('on %s (%i ms frames, %i ms drawing) refreshes at most every 30 ms, never in two frames in a row, at least %i times a second', (_, frameMs, drawMs, perSecond) => {
    const refreshes = stream({ frameMs, drawMs, seconds: 2 });
    const gaps = refreshes.slice(1).map((time, index) => time - refreshes[index]);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(30);
    // Between two refreshes the page draws at least one frame of its own.
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(drawMs + frameMs);
    expect(Math.max(...gaps)).toBeLessThanOrEqual(Math.max(30, drawMs + frameMs) + frameMs);
    expect(refreshes.length / 2).toBeGreaterThanOrEqual(perSecond);
  });

  it('draws a change after a quiet spell at the next frame', () => {
    const runFrame = installFrames();
    const buffer = new LogBuffer();
    const shown = new ShownLines(buffer);
    const seen: number[] = [];
    shown.subscribe(() => seen.push(shown.getSnapshot().lines.length));
    buffer.append('a');
    shown.changedSoon();
    runFrame(100);
    runFrame(116);
    buffer.append('b');
    shown.changedSoon();
    runFrame(2000);
    expect(seen).toEqual([1, 2]);
  });
});
