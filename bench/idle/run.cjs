'use strict';
// Idle benchmark: the CPU time the application costs while nobody uses it. The built application
// starts with its real Agent manager (quiet: unpaired, nothing to do) on a private Xvfb display
// with a stand-in tray host, through the end-to-end harness. After a settling time, the CPU time
// (user + system) of the console, its web process and its network process is read from /proc over
// SECONDS with the window shown, then again after Ctrl+W has hidden it. The manager and its Agent
// are shown apart: they are not the interface's cost. Per process and per thread: wake-ups are
// voluntary context switches (the thread slept and was woken: a timer, a message, a socket);
// preemptions (involuntary switches) are listed apart, as they grow with the machine's load.
// The floor, measured alike in the same run: the bare WebKitGTK program (startup/bare.c) showing
// the application's page as it stood (markup and style sheets, no script), then hiding it.
// --before adds an earlier build (a commit, a build folder or an executable, see ../before.cjs);
// runs are interleaved: floor, this build, the earlier one.
//   node bench/idle/run.cjs [BUILD_DIR] [--seconds 60] [--runs 1] [--executable PATH] [--before COMMIT]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const SECONDS = Number(option('seconds', 60));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const SETTLE_SECONDS = Number(option('settle-seconds', 30)); // start-up work (compiling, first collections) has died down
const executable = path.resolve(
  option('executable', path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console')),
);
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, childProcesses, waitFor } = require('../../tests/e2e/harness.cjs');
const { toolchain, compileBare } = require('../bare-program.cjs');
const { beforeBuild } = require('../before.cjs');

// console + web + network processes: shown, at most this much above the floor of the same run
// (% of one core, wake-ups per second); hidden, at most this much in all
const GOALS = { shownAboveFloor: 0.05, shownWakeUpsAboveFloor: 3, hidden: 0.15, hiddenWakeUps: 3 };
const FLOOR_TITLE = 'Bare WebKitGTK';
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** The figures of one thread: CPU seconds, and the times it went to sleep (each ends in a wake-up)
 * and the times it was preempted while running, from its context switches. */
function threadFigures(pid, tid) {
  const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
  const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const count = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return {
    name: /^Name:\t(.*)$/m.exec(status)[1],
    cpu: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND,
    wakeUps: count('voluntary_ctxt_switches'),
    preempted: count('nonvoluntary_ctxt_switches'),
  };
}

/** CPU seconds of one process (all threads, finished ones included). */
function cpuSeconds(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

/** The live threads of one process: "pid/tid" -> figures. */
function threadsOf(pid) {
  const threads = new Map();
  const tids = fs.readdirSync(`/proc/${pid}/task`).sort((a, b) => a - b);
  for (const tid of tids) {
    try {
      threads.set(`${pid}/${tid}`, threadFigures(pid, tid));
    } catch {
      // the thread ended meanwhile
    }
  }
  // Threads are told apart by name; the main thread, and threads of one name by their order.
  const main = `${pid}/${pid}`;
  const others = [...threads].filter(([key]) => key !== main).map(([, figures]) => figures);
  const count = (name) => others.filter((figures) => figures.name === name).length;
  const seen = new Map();
  for (const figures of others) {
    const place = (seen.get(figures.name) ?? 0) + 1;
    seen.set(figures.name, place);
    if (count(figures.name) > 1) figures.label = `${figures.name} #${place}`;
  }
  if (threads.has(main)) threads.get(main).label = `${threads.get(main).name} (main)`;
  for (const figures of threads.values()) figures.name = figures.label ?? figures.name;
  return threads;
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
      {
        cpu: pids.reduce((sum, pid) => sum + cpuSeconds(pid), 0),
        threads: new Map(pids.flatMap((pid) => [...threadsOf(pid)])),
      },
    ]),
  );
}

/** Per process: CPU %, wake-ups and preemptions per second, and the same per thread name (threads
 * of one name summed; a thread that ended during the measurement is missing, one that started
 * counts from zero). */
async function measure(groups, seconds) {
  const before = sample(groups);
  await delay(seconds * 1000);
  const after = sample(groups);
  return Object.fromEntries(
    Object.keys(groups).map((name) => {
      const threads = {};
      for (const [key, end] of after[name].threads) {
        const start = before[name].threads.get(key) ?? { cpu: 0, wakeUps: 0, preempted: 0 };
        const row = (threads[end.name] ??= { count: 0, percent: 0, wakeUpsPerSecond: 0, preemptedPerSecond: 0 });
        row.count += 1;
        row.percent += ((end.cpu - start.cpu) / seconds) * 100;
        row.wakeUpsPerSecond += (end.wakeUps - start.wakeUps) / seconds;
        row.preemptedPerSecond += (end.preempted - start.preempted) / seconds;
      }
      const rows = Object.values(threads);
      return [
        name,
        {
          percent: ((after[name].cpu - before[name].cpu) / seconds) * 100,
          wakeUpsPerSecond: rows.reduce((sum, row) => sum + row.wakeUpsPerSecond, 0),
          preemptedPerSecond: rows.reduce((sum, row) => sum + row.preemptedPerSecond, 0),
          threads,
        },
      ];
    }),
  );
}

async function runOnce(program) {
  const env = await startEnvironment({ tray: true, executable: program });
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

/** The floor: the bare program with the page's snapshot, shown, then hidden (SIGUSR1). */
async function runFloor(bare, page) {
  const env = await startEnvironment({});
  try {
    const program = env.spawn(bare, [page]).child;
    await env.waitForWindow({ title: FLOOR_TITLE, pid: program.pid, timeout: 60000 });
    const groups = await waitFor(() => {
      const found = processesOf(program.pid);
      return found['web process'].length && found['network process'].length && found;
    }, { what: "the bare program's web and network processes" });
    delete groups['manager + Agent'];
    await delay(SETTLE_SECONDS * 1000);
    const shown = await measure(groups, SECONDS);
    process.kill(program.pid, 'SIGUSR1');
    await waitFor(async () => !(await env.findWindows({ title: FLOOR_TITLE, pid: program.pid })).length, { what: 'the bare window to hide' });
    await delay(5000);
    const hidden = await measure(groups, SECONDS);
    return { shown, hidden };
  } finally {
    await env.cleanup();
  }
}

// The page as it stands once the Agent's status shows: its markup and the rules of its style
// sheets, without its scripts.
const SNAPSHOT = `
  const rules = [...document.styleSheets].map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join('\\n'));
  const page = document.documentElement.cloneNode(true);
  page.querySelectorAll('script, link').forEach((element) => element.remove());
  const style = document.createElement('style');
  style.textContent = rules.join('\\n');
  page.querySelector('head').append(style);
  return '<!doctype html>' + page.outerHTML;`;

async function pageSnapshot(drivenExecutable, file) {
  const env = await startEnvironment({ tray: true, executable: drivenExecutable });
  try {
    const { driver } = await env.startSession();
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.device-card .row-value.strong')?.textContent")) === os.hostname(),
      { timeout: 60000, what: "the device's name on the dashboard" });
    fs.writeFileSync(file, await driver.executeScript(SNAPSHOT));
    return file;
  } finally {
    await env.cleanup();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const fixed = (value, digits) => value.toFixed(digits);

/** One row per process and state, then the console + web + network total. */
function processTable(runs, names, interfaceNames) {
  const cell = (state, name, key) => median(runs.map((run) => run[state][name][key]));
  const total = (state, key) => median(runs.map((run) => interfaceNames.reduce((sum, name) => sum + run[state][name][key], 0)));
  const columns = (value) =>
    Object.fromEntries(
      ['shown', 'hidden'].flatMap((state) => [
        [`${state} % of a core`, fixed(value(state, 'percent'), 2)],
        [`${state} wake-ups/s`, fixed(value(state, 'wakeUpsPerSecond'), 1)],
        [`${state} preempted/s`, fixed(value(state, 'preemptedPerSecond'), 1)],
      ]),
    );
  return [
    ...names.map((name) => ({ process: name, ...columns((state, key) => cell(state, name, key)) })),
    { process: 'console + web + network', ...columns(total) },
  ];
}

/** The threads that woke, shown and hidden (median over the runs), busiest first while hidden. */
function threadTable(runs, names) {
  const rows = [];
  for (const name of names) {
    const threadNames = new Set(runs.flatMap((run) => [...Object.keys(run.shown[name].threads), ...Object.keys(run.hidden[name].threads)]));
    for (const thread of threadNames) {
      const value = (state, key) => median(runs.map((run) => run[state][name].threads[thread]?.[key] ?? 0));
      const activity = (state) => value(state, 'wakeUpsPerSecond') + value(state, 'preemptedPerSecond');
      if (activity('shown') < 0.05 && activity('hidden') < 0.05) continue;
      rows.push({
        process: name,
        thread,
        'shown wake-ups/s': fixed(value('shown', 'wakeUpsPerSecond'), 2),
        'hidden % of a core': fixed(value('hidden', 'percent'), 3),
        'hidden wake-ups/s': fixed(value('hidden', 'wakeUpsPerSecond'), 2),
        'hidden preempted/s': fixed(value('hidden', 'preemptedPerSecond'), 2),
      });
    }
  }
  return rows.sort((a, b) => a.process.localeCompare(b.process) || b['hidden wake-ups/s'] - a['hidden wake-ups/s']);
}

/** console + web + network of one program's runs, shown and hidden (medians). */
function totals(runs, interfaceNames) {
  const total = (state, key) => median(runs.map((run) => interfaceNames.reduce((sum, name) => sum + run[state][name][key], 0)));
  return {
    shown: { percent: total('shown', 'percent'), wakeUps: total('shown', 'wakeUpsPerSecond') },
    hidden: { percent: total('hidden', 'percent'), wakeUps: total('hidden', 'wakeUpsPerSecond') },
  };
}

async function main() {
  const outDir = path.join(buildDir, 'bench', 'idle');
  const bare = compileBare(toolchain(buildDir), outDir);
  const before = beforeBuild(option('before', null));
  if (before && !before.executable) throw new Error(`--before ${before.label}: no executable there`);
  const programs = [
    { name: 'floor (the page static)', floor: true, runs: [] },
    { name: 'this build', executable, runs: [] },
    ...(before ? [{ name: `before: ${before.label}`, executable: before.executable, runs: [] }] : []),
  ];
  console.log(`Idle bench: ${executable}${before ? `, before: ${before.executable}` : ''}`);
  const page = await pageSnapshot(drivenExecutableIn(buildDir), path.join(outDir, 'page.html'));
  console.log(`${RUNS} run(s) of ${SECONDS} s shown, then ${SECONDS} s hidden, each program in turn; load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (let run = 0; run < RUNS; run += 1)
    for (const program of programs) program.runs.push(program.floor ? await runFloor(bare, page) : await runOnce(program.executable));
  const interfaceNames = ['console', 'web process', 'network process'];
  for (const program of programs) {
    const names = Object.keys(program.runs[0].shown);
    console.log(`${program.name}:`);
    console.table(processTable(program.runs, names, interfaceNames));
  }
  const app = programs[1];
  console.log("This build's threads (a thread that sleeps and wakes counts one wake-up; preempted: taken off a core while running, which grows with the machine's load):");
  console.table(threadTable(app.runs, Object.keys(app.runs[0].shown)));
  const floor = totals(programs[0].runs, interfaceNames);
  const rows = programs.map((program) => {
    const t = totals(program.runs, interfaceNames);
    return {
      program: program.name,
      'shown %': fixed(t.shown.percent, 2),
      'shown wake-ups/s': fixed(t.shown.wakeUps, 1),
      'shown % above floor': fixed(t.shown.percent - floor.shown.percent, 2),
      'shown wake-ups/s above floor': fixed(t.shown.wakeUps - floor.shown.wakeUps, 1),
      'hidden %': fixed(t.hidden.percent, 2),
      'hidden wake-ups/s': fixed(t.hidden.wakeUps, 1),
    };
  });
  console.log('console + web + network processes, medians:');
  console.table(rows);
  if (before) {
    const [a, b] = [totals(app.runs, interfaceNames), totals(programs[2].runs, interfaceNames)];
    const ratio = (x, y) => (y > 0 ? (x / y).toFixed(2) : '—');
    console.log(`this build / before: shown CPU ${ratio(a.shown.percent, b.shown.percent)}, shown wake-ups ${ratio(a.shown.wakeUps, b.shown.wakeUps)}, hidden CPU ${ratio(a.hidden.percent, b.hidden.percent)}, hidden wake-ups ${ratio(a.hidden.wakeUps, b.hidden.wakeUps)}`);
  }
  const t = totals(app.runs, interfaceNames);
  const goal = (text, measured, limit) => ({ goal: text, measured: fixed(measured, 2), met: measured <= limit ? 'yes' : 'NO' });
  console.table([
    goal(`window shown: at most ${GOALS.shownAboveFloor} % of a core above the floor`, t.shown.percent - floor.shown.percent, GOALS.shownAboveFloor),
    goal(`window shown: at most ${GOALS.shownWakeUpsAboveFloor} wake-ups/s above the floor`, t.shown.wakeUps - floor.shown.wakeUps, GOALS.shownWakeUpsAboveFloor),
    goal(`window hidden: at most ${GOALS.hidden} % of a core`, t.hidden.percent, GOALS.hidden),
    goal(`window hidden: at most ${GOALS.hiddenWakeUps} wake-ups/s`, t.hidden.wakeUps, GOALS.hiddenWakeUps),
  ]);
  console.log(`load average at the end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
}

// polls.cjs measures the same processes the same way; show.cjs sums up its runs alike.
// Clears every timer the page has set: the status and extension polls are intervals.
const CLEAR_TIMERS = 'const last = setTimeout(() => {}, 0); for (let id = 0; id <= last; id += 1) { clearTimeout(id); clearInterval(id); }';

module.exports = { SETTLE_SECONDS, CLEAR_TIMERS, processesOf, measure, median };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}
