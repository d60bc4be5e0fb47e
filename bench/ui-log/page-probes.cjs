'use strict';
// Scripts that run inside the page under test, the same in the application's web view and in
// Chromium. They are plain functions, sent as source text.

/**
 * Starts counting frames and refreshes of the view, and watches for the last line: every
 * animation frame records its time; a frame whose view shows another newest text than the frame
 * before counts as a refresh of the view (the page may draw frames without one); the first frame
 * whose log view ends with `lastLine` records the catch-up moment. Looking at the deepest last
 * node keeps the check cheap whatever the view's markup.
 */
function startFrameProbe(lastLine) {
  const probe = { frames: [], refreshes: [], shownAt: 0, lastLine, newest: null, pause: null };
  window.benchProbe = probe;
  // The newest line's text: past a long line's marker of what is not shown, the shown start.
  const deepestLast = (node) => {
    while (node && node.lastChild) node = node.lastChild;
    const marker = node?.parentElement?.closest('.log-more');
    return marker ? deepestLast(marker.previousSibling) : node;
  };
  const tick = () => {
    const now = performance.timeOrigin + performance.now();
    probe.frames.push(now);
    const newest = deepestLast(document.querySelector('.log-view'));
    const text = newest?.textContent ?? '';
    if (newest !== probe.newest || text.length !== probe.newestLength || !text.endsWith(probe.newestTail)) {
      probe.refreshes.push(now);
      probe.newest = newest;
      probe.newestLength = text.length;
      probe.newestTail = text.slice(-40);
    }
    if (!probe.shownAt && text.includes(probe.lastLine)) probe.shownAt = Date.now();
    if (!probe.stopped) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

/**
 * Arms the pause probe: the next click on the pause button records the input event's time, and
 * the first frame painted after the button reads `shownText` records when the press was seen.
 * "Painted" is the end of the rendering update that follows the change: a message posted from
 * that frame's animation callback runs once the frame has been drawn.
 */
function armPauseProbe(shownText) {
  const probe = window.benchProbe;
  const pause = { clickedAt: 0, paintedAt: 0 };
  probe.pause = pause;
  const button = [...document.querySelectorAll('.log-actions button')].find((b) => /暂停|继续/.test(b.textContent));
  document.addEventListener(
    'click',
    (event) => {
      pause.clickedAt = performance.timeOrigin + event.timeStamp;
    },
    { capture: true, once: true },
  );
  const observer = new MutationObserver(() => {
    if (!button.textContent.includes(shownText)) return;
    observer.disconnect();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        pause.paintedAt = performance.timeOrigin + performance.now();
      };
      channel.port2.postMessage(0);
    });
  });
  observer.observe(button, { subtree: true, childList: true, characterData: true });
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
  // The short pause of the pause probe (press to resume) is left out of the rates.
  const paused = probe.pause?.resumedAt ? [probe.pause.clickedAt, probe.pause.resumedAt] : null;
  const counted = (time) => time >= startedAt && time <= until && !(paused && time > paused[0] && time < paused[1]);
  const seconds = (until - startedAt - (paused ? paused[1] - paused[0] : 0)) / 1000;
  const frames = probe.frames.filter(counted);
  let longestGap = 0;
  let longestGapEnd = startedAt;
  let previous = startedAt;
  const gap = (length, end) => {
    if (length > longestGap) [longestGap, longestGapEnd] = [length, end];
  };
  for (const time of frames) {
    // Across the pause, only the time outside it counts: the press-to-resume window is the
    // runner's own round trips, not a frame the page failed to draw.
    const across = paused && previous <= paused[0] && time >= paused[1] ? paused[1] - paused[0] : 0;
    gap(time - previous - across, time);
    previous = time;
  }
  gap(until - previous, until);
  const view = document.querySelector('.log-view');
  const lines = (view?.textContent ?? '').split('\n');
  const number = (line) => Number(/bench line (\d+) /.exec(line ?? '')?.[1]);
  const exact =
    lines.length === cap && lines.every((line, index) => number(line) === total - cap + 1 + index);
  const pause = probe.pause;
  return {
    fps: frames.length / seconds,
    refreshesPerSecond: withCatchUp ? probe.refreshes.filter(counted).length / seconds : null,
    longestGapMs: longestGap,
    // When the longest gap ended, from the stream's start, and whether that was after the pause.
    longestGapEndS: (longestGapEnd - startedAt) / 1000,
    longestGapAfterPause: paused ? longestGapEnd >= paused[1] : null,
    pausePaintedMs: pause?.paintedAt && pause.clickedAt ? pause.paintedAt - pause.clickedAt : null,
    catchUpMs: probe.shownAt ? probe.shownAt - endedAt : null,
    shownAt: probe.shownAt,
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

/** Marks the press that resumes after the pause probe's pause. */
function armResumeProbe() {
  const pause = window.benchProbe.pause;
  document.addEventListener(
    'click',
    (event) => {
      pause.resumedAt = performance.timeOrigin + event.timeStamp;
    },
    { capture: true, once: true },
  );
}

/**
 * Halfway through the stream, presses "暂停" as a user would (`press` sends real input), waits
 * until the press is painted, then presses "继续". Runs in the bench runner, not in the page:
 * `run(fn, ...args)` runs a page function, `waitFor(check, what)` polls.
 */
async function pressPauseMidway(seconds, { run, press, waitFor }) {
  await new Promise((resolve) => setTimeout(resolve, (seconds * 1000) / 2));
  await run(armPauseProbe, '继续');
  await press('暂停');
  await waitFor(() => run(() => window.benchProbe.pause.paintedAt), 'the pause press painted');
  await run(armResumeProbe);
  await press('继续');
  await waitFor(() => run(() => window.benchProbe.pause.resumedAt), 'the resume press');
}

module.exports = { startFrameProbe, armPauseProbe, readFrameProbe, startNaiveConsole, pressPauseMidway };
