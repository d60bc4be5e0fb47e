'use strict';
// Idle benchmark: the CPU time the application costs while nobody uses it. The built application
// starts with its real Agent manager (quiet: unpaired, nothing to do) on a private Xvfb display
// with a stand-in tray host, through the end-to-end harness. After a settling time, the CPU time
// (user + system) of the console, its web process and its network process is read from /proc over
// SECONDS with the window shown, then again after Ctrl+W has hidden it. The manager and its Agent
// are shown apart: they are not the interface's cost. Wake-ups are the context switches of all
// threads of a process (each is a time the process woke up or was preempted).
//   node bench/idle/run.cjs [BUILD_DIR] [--seconds 60] [--runs 1] [--executable PATH]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const option = (name, fallback) => {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
};
const positional = process.argv.slice(2).find((arg, index, all) => !arg.startsWith('--') && !all[index - 1]?.startsWith('--'));
const buildDir = path.resolve(positional ?? path.join(__dirname, '../../build'));
const SECONDS = Number(option('seconds', 60));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const SETTLE_SECONDS = 30; // start-up work (compiling, first collections) has died down
const executable = path.resolve(
  option('executable', path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console')),
);
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, childProcesses, waitFor } = require('../../tests/e2e/harness.cjs');

const GOALS = { shown: 1, hidden: 0.5 }; // % of one core, console + web + network processes
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** CPU seconds (user + system, all threads, finished ones included) of one process. */
function cpuSeconds(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

/** Context switches of the live threads of one process. */
function wakeUps(pid) {
  let total = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      for (const key of ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']) {
        total += Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)[1]);
      }
    } catch {
      // the thread ended meanwhile
    }
  }
  return total;
}

/** The processes measured: name -> list of pids (the manager with its Agent). */
function processesOf(appPid) {
  const children = childProcesses(appPid);
  const named = (prefix) => children.filter((p) => p.name.startsWith(prefix)).map((p) => p.pid);
  const manager = children.find((p) => p.ppid === appPid && p.cmdline[0]?.endsWith('bwc-node'));
  return {
    console: [appPid],
    'web process': named('WebKitWebProc'),
    'network process': named('WebKitNetwor'),
    'manager + Agent': manager ? [manager.pid, ...childProcesses(manager.pid).map((p) => p.pid)] : [],
  };
}

function sample(groups) {
  return Object.fromEntries(
    Object.entries(groups).map(([name, pids]) => [
      name,
      pids.reduce((sum, pid) => ({ cpu: sum.cpu + cpuSeconds(pid), wakeUps: sum.wakeUps + wakeUps(pid) }), { cpu: 0, wakeUps: 0 }),
    ]),
  );
}

async function measure(groups, seconds) {
  const before = sample(groups);
  await delay(seconds * 1000);
  const after = sample(groups);
  return Object.fromEntries(
    Object.keys(groups).map((name) => [
      name,
      {
        percent: ((after[name].cpu - before[name].cpu) / seconds) * 100,
        wakeUpsPerSecond: (after[name].wakeUps - before[name].wakeUps) / seconds,
      },
    ]),
  );
}

async function runOnce() {
  const env = await startEnvironment({ tray: true, executable });
  try {
    const app = env.launch([]);
    const window = await env.waitForWindow({ pid: app.pid, timeout: 60000 });
    // The manager answers only with the key it wrote for this home.
    const status = () => {
      const key = fs.readFileSync(path.join(env.home, '.brindlewood-console/service-key'), 'utf8');
      return fetch('http://127.0.0.1:43120/api/status', { headers: { authorization: `Bearer ${key}` } });
    };
    await waitFor(async () => (await status()).ok, { timeout: 60000, what: 'the Agent manager' });
    const groups = await waitFor(() => {
      const found = processesOf(app.pid);
      return found['web process'].length && found['network process'].length && found['manager + Agent'].length && found;
    }, { what: 'the web, network and manager processes' });
    await delay(SETTLE_SECONDS * 1000);
    const shown = await measure(groups, SECONDS);
    await env.xdotool('windowfocus', window, 'key', 'ctrl+w');
    await waitFor(async () => !(await env.findWindows({ pid: app.pid })).length, { what: 'the window to hide' });
    await delay(5000);
    const hidden = await measure(groups, SECONDS);
    return { shown, hidden };
  } finally {
    await env.cleanup();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

(async () => {
  console.log(`Idle bench: ${executable}`);
  console.log(`${RUNS} run(s) of ${SECONDS} s shown, then ${SECONDS} s hidden; load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const runs = [];
  for (let run = 0; run < RUNS; run += 1) runs.push(await runOnce());
  const names = Object.keys(runs[0].shown);
  const interfaceNames = names.filter((name) => name !== 'manager + Agent');
  const cell = (state, name, key) => median(runs.map((run) => run[state][name][key]));
  const rows = names.map((name) => ({
    process: name,
    'shown % of a core': cell('shown', name, 'percent').toFixed(2),
    'shown wake-ups/s': cell('shown', name, 'wakeUpsPerSecond').toFixed(1),
    'hidden % of a core': cell('hidden', name, 'percent').toFixed(2),
    'hidden wake-ups/s': cell('hidden', name, 'wakeUpsPerSecond').toFixed(1),
  }));
  const total = (state) => median(runs.map((run) => interfaceNames.reduce((sum, name) => sum + run[state][name].percent, 0)));
  rows.push({
    process: 'console + web + network',
    'shown % of a core': total('shown').toFixed(2),
    'shown wake-ups/s': '',
    'hidden % of a core': total('hidden').toFixed(2),
    'hidden wake-ups/s': '',
  });
  console.table(rows);
  console.table([
    { goal: `window shown: at most ${GOALS.shown} % of a core`, measured: total('shown').toFixed(2), met: total('shown') <= GOALS.shown ? 'yes' : 'NO' },
    { goal: `window hidden: at most ${GOALS.hidden} % of a core`, measured: total('hidden').toFixed(2), met: total('hidden') <= GOALS.hidden ? 'yes' : 'NO' },
  ]);
  console.log(`load average at the end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
