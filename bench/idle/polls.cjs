'use strict';
// What the interface's polls cost the hidden application: the same hidden measurement as run.cjs
// (console, web and network processes: CPU and wake-ups), once as the interface runs and once with
// its timers cleared from the page. Both starts go through WebDriver (the only way into the page),
// so both carry the automation session alike. The Agent manager is the real one, quiet.
//   node bench/idle/polls.cjs [BUILD_DIR] [--seconds 20]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const option = (name, fallback) => {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
};
const positional = process.argv.slice(2).find((arg, index, all) => !arg.startsWith('--') && !all[index - 1]?.startsWith('--'));
const buildDir = path.resolve(positional ?? path.join(__dirname, '../../build'));
const SECONDS = Number(option('seconds', 20));
const SETTLE_SECONDS = 30;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux
const executable = path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console');
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, childProcesses, waitFor } = require('../../tests/e2e/harness.cjs');

/** CPU seconds and wake-ups (voluntary context switches) of a process, all its live threads. */
function figures(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  let wakeUps = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      wakeUps += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return { cpu: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND, wakeUps };
}

// Clears every timer the page has set: the status and extension polls are intervals.
const CLEAR_TIMERS = 'const last = setTimeout(() => {}, 0); for (let id = 0; id <= last; id += 1) { clearTimeout(id); clearInterval(id); }';

async function measureHidden(stopPolls) {
  const env = await startEnvironment({ tray: true, executable });
  try {
    const session = await env.startSession();
    const { driver } = session;
    await waitFor(() => driver.executeScript("return !!document.querySelector('.device-card')"), { what: 'the Dashboard' });
    if (stopPolls) await driver.executeScript(CLEAR_TIMERS);
    const children = childProcesses(session.appPid);
    const named = (prefix) => children.filter((p) => p.name.startsWith(prefix)).map((p) => p.pid);
    const processes = { console: [session.appPid], 'web process': named('WebKitWebProc'), 'network process': named('WebKitNetwor') };
    await delay(SETTLE_SECONDS * 1000);
    const [window] = await env.findWindows({ pid: session.appPid });
    await env.xdotool('windowfocus', window, 'key', 'ctrl+w');
    await waitFor(async () => !(await env.findWindows({ pid: session.appPid })).length, { what: 'the window to hide' });
    await delay(5000);
    const sample = () => Object.fromEntries(Object.entries(processes).map(([name, pids]) => [name, pids.map(figures)]));
    const before = sample();
    await delay(SECONDS * 1000);
    const after = sample();
    const rows = Object.keys(processes).map((name) => {
      const sum = (list, key) => list.reduce((total, item) => total + item[key], 0);
      return {
        process: name,
        '% of a core': (((sum(after[name], 'cpu') - sum(before[name], 'cpu')) / SECONDS) * 100).toFixed(2),
        'wake-ups/s': ((sum(after[name], 'wakeUps') - sum(before[name], 'wakeUps')) / SECONDS).toFixed(1),
      };
    });
    return rows;
  } finally {
    await env.cleanup();
  }
}

(async () => {
  for (const stopPolls of [false, true]) {
    console.log(stopPolls ? 'Hidden, the page\'s timers cleared (no polls):' : 'Hidden, the interface as it runs (polls every 3 s and 4 s):');
    console.table(await measureHidden(stopPolls));
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
