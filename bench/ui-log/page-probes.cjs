'use strict';
// Scripts that run inside the page under test, the same in the application's web view and in
// Chromium. They are plain functions, sent as source text.

/**
 * Starts counting frames and watches for the last line: every animation frame records its time,
 * and the first frame whose log view ends with `lastLine` records the catch-up moment. Looking
 * at the deepest last node keeps the check cheap whatever the view's markup.
 */
function startFrameProbe(lastLine) {
  const probe = { frames: [], shownAt: 0, lastLine };
  window.benchProbe = probe;
  const deepestLast = (node) => {
    while (node && node.lastChild) node = node.lastChild;
    return node;
  };
  const tick = () => {
    const now = Date.now();
    probe.frames.push(performance.timeOrigin + performance.now());
    if (!probe.shownAt) {
      const text = deepestLast(document.querySelector('.log-view'))?.textContent ?? '';
      if (text.includes(probe.lastLine)) probe.shownAt = now;
    }
    if (!probe.stopped) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

/**
 * Frames per second and the longest gap between frames while the stream ran (from `startedAt` to
 * its end, or with `withCatchUp` to the later of its end and the catch-up), and what the view
 * shows. All times are epoch ms.
 */
function readFrameProbe(startedAt, endedAt, withCatchUp, total, cap) {
  const probe = window.benchProbe;
  probe.stopped = true;
  const until = withCatchUp ? Math.max(endedAt, probe.shownAt || endedAt) : endedAt;
  const frames = probe.frames.filter((time) => time >= startedAt && time <= until);
  let longestGap = 0;
  let previous = startedAt;
  for (const time of frames) {
    longestGap = Math.max(longestGap, time - previous);
    previous = time;
  }
  longestGap = Math.max(longestGap, until - previous);
  const view = document.querySelector('.log-view');
  const lines = (view?.textContent ?? '').split('\n');
  const number = (line) => Number(/bench line (\d+) /.exec(line ?? '')?.[1]);
  const exact =
    lines.length === cap && lines.every((line, index) => number(line) === total - cap + 1 + index);
  return {
    fps: (frames.length * 1000) / (until - startedAt),
    longestGapMs: longestGap,
    catchUpMs: probe.shownAt ? probe.shownAt - endedAt : null,
    linesShown: view ? lines.length : 0,
    exactlyLast: exact,
  };
}

/**
 * The naive console, for comparison: every message rebuilds the one text block and scrolls it to
 * the bottom before the next message is handled.
 */
function startNaiveConsole(url, key) {
  const section = document.createElement('section');
  section.className = 'log-window';
  const view = document.createElement('pre');
  view.className = 'log-view';
  section.append(view);
  document.body.append(section);
  const lines = [];
  const socket = new WebSocket(url, ['bwc.log', `bwc.key.${key}`]);
  socket.onmessage = (event) => {
    let line = String(event.data);
    try {
      const value = JSON.parse(line);
      if (value?.type === 'line' && typeof value.line === 'string') line = value.line;
    } catch {
      // a raw line
    }
    lines.push(line);
    if (lines.length > 2000) lines.shift();
    view.textContent = lines.join('\n');
    view.scrollTop = view.scrollHeight;
  };
  window.benchNaiveSocket = socket;
}

module.exports = { startFrameProbe, readFrameProbe, startNaiveConsole };
