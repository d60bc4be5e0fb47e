'use strict';
// From showing the hidden window to the Agent's fresh status painted. The driven application
// starts with its real, quiet Agent manager; after the polls have settled, Ctrl+W hides the window
// for a while (the polls pause), then the tray's entry brings it back; then the same again with a
// second launch given --show (a whole process start more). In the page, a
// wrapper around fetch notes the first status answer after the page became visible again; the
// time is taken at the second animation frame after that answer was applied, i.e. once the frame
// showing it was drawn. Two figures per run, on one clock (the system's, in milliseconds):
//   show → painted: from the click on the tray's entry (or the exec of `--show`) to that frame,
//     what the user waits for;
//   visible → painted: from the page's visibilitychange to that frame (the page's own share).
//   node bench/idle/show.cjs [BUILD_DIR] [--runs 5] [--hidden-seconds 10]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 5));
const HIDDEN_SECONDS = Number(option('hidden-seconds', 10));
const GOAL_MS = 300;
const OPEN_ENTRY = '打开控制面板';
const executable = drivenExecutableIn(buildDir);
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const { median } = require('./run.cjs');

// Runs in the page: epoch milliseconds of the visibilitychange to visible and of the frame that
// shows the first status answer after it.
const WATCH_THE_SHOW = `
  const now = () => performance.timeOrigin + performance.now();
  const watch = (window.__showWatch = { visibleAt: null, paintedAt: null });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && watch.visibleAt === null) watch.visibleAt = now();
  });
  const fetchBefore = window.fetch;
  window.fetch = function (...args) {
    const answer = fetchBefore.apply(this, args);
    const url = String(args[0] && args[0].url ? args[0].url : args[0]);
    if (url.endsWith('/api/status') && watch.visibleAt !== null && watch.paintedAt === null) {
      answer.then((response) => {
        if (!response.ok) return;
        // The page applies the answer in the tasks that follow; the second frame after that is drawn.
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => {
          watch.paintedAt ??= now();
        })), 0);
      });
    }
    return answer;
  };`;

// Hides the window, waits, then shows it by `show` (which returns when it was asked, on the
// system's clock); returns how long the fresh status took to be painted.
async function hideThenShow(env, driver, appPid, show) {
  await driver.executeScript(WATCH_THE_SHOW);
  const [window] = await env.findWindows({ pid: appPid });
  await env.xdotool('windowfocus', window, 'key', 'ctrl+w');
  await waitFor(() => driver.executeScript("return document.visibilityState === 'hidden'"), { what: 'the page to be hidden' });
  await delay(HIDDEN_SECONDS * 1000);
  const shownAt = await show();
  const watch = await waitFor(
    async () => {
      const w = await driver.executeScript('return window.__showWatch');
      return w.paintedAt !== null && w;
    },
    { what: 'the fresh status painted' },
  );
  return { showToPainted: watch.paintedAt - shownAt, visibleToPainted: watch.paintedAt - watch.visibleAt };
}

async function runOnce() {
  const env = await startEnvironment({ tray: true, executable });
  try {
    const session = await env.startSession();
    const { driver } = session;
    await waitFor(() => driver.executeScript("return !!document.querySelector('.device-card')"), { what: 'the Dashboard' });
    const tray = await env.waitForTrayItem();
    const open = (await env.trayMenu(tray)).find((entry) => entry.label.replace(/_/g, '') === OPEN_ENTRY);
    const fromTray = await hideThenShow(env, driver, session.appPid, async () => {
      const at = Date.now();
      await env.clickTrayEntry(open.id, tray);
      return at;
    });
    const fromLaunch = await hideThenShow(env, driver, session.appPid, async () => {
      const at = Date.now();
      await env.launch(['--show']).waitForExit();
      return at;
    });
    return { fromTray, fromLaunch };
  } finally {
    await env.cleanup();
  }
}

(async () => {
  console.log(`Show bench: ${executable}, ${RUNS} run(s), hidden ${HIDDEN_SECONDS} s each`);
  const runs = [];
  for (let run = 0; run < RUNS; run += 1) runs.push(await runOnce());
  const figure = (via, key) => {
    const values = runs.map((r) => r[via][key]);
    return { median: Math.round(median(values)), min: Math.round(Math.min(...values)), max: Math.round(Math.max(...values)) };
  };
  console.table({
    "tray's entry: show → painted (ms)": figure('fromTray', 'showToPainted'),
    "tray's entry: visible → painted (ms)": figure('fromTray', 'visibleToPainted'),
    'second launch --show: show → painted (ms)': figure('fromLaunch', 'showToPainted'),
    'second launch --show: visible → painted (ms)': figure('fromLaunch', 'visibleToPainted'),
  });
  const measured = median(runs.map((r) => r.fromTray.showToPainted));
  console.log(`goal: the fresh status painted within ${GOAL_MS} ms of the tray's show: ${Math.round(measured)} ms, ${measured <= GOAL_MS ? 'met' : 'NOT met'}`);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
