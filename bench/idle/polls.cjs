'use strict';
// What the interface's polls cost the hidden application: the same hidden measurement as run.cjs
// (console, web and network processes: CPU and wake-ups), once as the interface runs and once with
// its timers cleared from the page. Both starts go through WebDriver (the only way into the page),
// so both carry the automation session alike. The Agent manager is the real one, quiet.
//   node bench/idle/polls.cjs [BUILD_DIR] [--seconds 20]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const SECONDS = Number(option('seconds', 20));
const executable = drivenExecutableIn(buildDir);
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const { SETTLE_SECONDS, CLEAR_TIMERS, processesOf, measure } = require('./run.cjs');

async function measureHidden(stopPolls) {
  const env = await startEnvironment({ tray: true, executable });
  try {
    const session = await env.startSession();
    const { driver } = session;
    await waitFor(() => driver.executeScript("return !!document.querySelector('.device-card')"), { what: 'the Dashboard' });
    if (stopPolls) await driver.executeScript(CLEAR_TIMERS);
    const { console: app, 'web process': web, 'network process': network } = processesOf(session.appPid);
    await delay(SETTLE_SECONDS * 1000);
    const [window] = await env.findWindows({ pid: session.appPid });
    await env.xdotool('windowfocus', window, 'key', 'ctrl+w');
    await waitFor(async () => !(await env.findWindows({ pid: session.appPid })).length, { what: 'the window to hide' });
    await delay(5000);
    const hidden = await measure({ console: app, 'web process': web, 'network process': network }, SECONDS);
    return Object.entries(hidden).map(([name, figures]) => ({
      process: name,
      '% of a core': figures.percent.toFixed(2),
      'wake-ups/s': figures.wakeUpsPerSecond.toFixed(1),
    }));
  } finally {
    await env.cleanup();
  }
}

(async () => {
  for (const stopPolls of [false, true]) {
    console.log(stopPolls ? "Hidden, the page's timers cleared (no polls):" : 'Hidden, the interface as it runs (its polls pause while the page is hidden):');
    console.table(await measureHidden(stopPolls));
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
