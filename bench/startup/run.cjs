'use strict';
// Start-up benchmark: the application side by side with a bare WebKitGTK program built here from
// the same toolchain. Usage: node bench/startup/run.cjs [BUILD_DIR] [--before EXECUTABLE]
// (default: build). --before adds another build of the application (e.g. a copy of main's bundle)
// to the same interleaved runs, for a before-and-after comparison against the same floor.
// The application's Agent service takes port 43120: run it where that port is free (run.sh
// enters a private network namespace).
//
// Measured for each program, median of RUNS runs after one warm-up run each, runs interleaved:
//   start-up    exec to first contentful paint on the X display (see paint_probe.c)
//   status      exec to the dashboard showing the device's name from the Agent (the first status
//               painted), and that time after the first paint; the application only
//   libraries   shared libraries mapped into the program's own process after start-up, and
//               which of the updater's (loaded on first use, never at start)
//   CPU         CPU time used up to that paint by the program and its descendants: steadier
//               than wall time on a busy machine
//   RSS         peak resident memory (VmHWM) of the program's own process, and the sum over the
//               processes it started (web process, network process)
//   size        the executable, stripped (a stripped copy; the build is left alone)

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RUNS = Number(process.env.BENCH_RUNS || 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 2000); // after the first paint, before RSS is read
// How long after the first paint the device name is watched: longer than a status poll's interval
// plus a slow manager start, so that a first poll that fails is seen to be made up for.
const WATCH_MS = Number(process.env.BENCH_STATUS_WATCH_MS || 8000);
const UPDATER_LIBRARIES = /^lib(curl|archive|sodium)\./;
const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const { toolchain, compile, compileBare } = require('../bare-program.cjs');
const { beforeBuild } = require('../before.cjs');
const buildDir = buildDirArgument();
const appExecutable = path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console');
const drivenExecutable = drivenExecutableIn(buildDir);
const outDir = path.join(buildDir, 'bench', 'startup');

function sh(file, args, options = {}) {
  return execFileSync(file, args, { encoding: 'utf8', ...options }).trim();
}

function strippedSize(file) {
  const copy = path.join(outDir, `${path.basename(file)}.stripped`);
  sh('strip', ['-o', copy, file]);
  const size = fs.statSync(copy).size;
  fs.rmSync(copy);
  return size;
}

function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      detached: true,
    });
    xvfb.on('error', reject);
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ xvfb, display: `:${text.trim()}` });
    });
  });
}

function startBus(dir, env) {
  return new Promise((resolve, reject) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:dir=${dir}`, '--print-address=3'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      detached: true,
      env,
    });
    bus.on('error', reject);
    let text = '';
    bus.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ bus, address: text.trim() });
    });
  });
}

// One measured start: a fresh runtime folder (no single-instance socket left over), the program's
// own HOME kept across its runs (warm caches, as for a user).
function measure(probe, program, home, env, watch) {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-run-'));
  fs.chmodSync(runtime, 0o700);
  const watchArgs = watch ? ['--watch', watch, '--watch-ms', String(WATCH_MS)] : [];
  try {
    const out = sh(probe, ['--settle-ms', String(SETTLE_MS), ...watchArgs, '--', program], {
      env: {
        ...env,
        HOME: home,
        XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_DATA_HOME: path.join(home, '.local', 'share'),
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_RUNTIME_DIR: runtime,
      },
      stdio: ['ignore', 'pipe', 'ignore'],
      timeout: 120_000,
    });
    const result = JSON.parse(out.split('\n').pop());
    return {
      paintMs: result.paint_ms,
      statusMs: result.watch_ms,
      libraries: result.libraries,
      cpuMs: result.cpu_ms,
      appKb: result.rss_kb,
      childrenKb: result.children.reduce((sum, c) => sum + Math.max(0, c.rss_kb), 0),
      webKb: result.children.filter((c) => c.name.startsWith('WebKitWebProces')).reduce((s, c) => s + c.rss_kb, 0),
      children: result.children.map((c) => c.name),
      // CPU to the first paint by process: the program's own, then each process it started, by name
      cpuBy: { own: result.own_cpu_ms, ...Object.fromEntries(result.children.map((c) => [c.name, c.cpu_ms])) },
    };
  } finally {
    fs.rmSync(runtime, { recursive: true, force: true });
  }
}

// Where the dashboard shows the device's name, in window coordinates: found once, in the
// application's own web view through WebDriver, once the Agent's status shows there.
async function deviceNameRect() {
  const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
  const { By } = require('../../tests/e2e/node_modules/selenium-webdriver');
  const environment = await startEnvironment({ executable: drivenExecutable });
  try {
    const { driver } = await environment.startSession();
    const cell = await waitFor(async () => {
      const found = await driver.findElements(By.css('.device-card .row-value.strong'));
      return found.length && (await found[0].getText()) === os.hostname() && found[0];
    }, { timeout: 30_000, what: `the device name "${os.hostname()}" on the dashboard` });
    const r = await cell.getRect();
    return [Math.floor(r.x), Math.floor(r.y), Math.ceil(r.width), Math.ceil(r.height)].join(',');
  } finally {
    await environment.cleanup();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function main() {
  if (!fs.existsSync(appExecutable)) throw new Error(`no built application at ${appExecutable}: run make build first`);
  fs.mkdirSync(outDir, { recursive: true });
  const tc = toolchain(buildDir);
  const probe = path.join(outDir, 'paint-probe');
  compile(tc, 'paint_probe.c', probe, ['x11', 'xdamage']);
  const bare = compileBare(tc, outDir);
  const beforeGiven = beforeBuild(option('before', null));
  const beforeExecutable = beforeGiven && beforeGiven.executable;

  const watch = await deviceNameRect();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-'));
  const { xvfb, display } = await startDisplay();
  const baseEnv = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11' };
  delete baseEnv.WAYLAND_DISPLAY;
  const { bus, address } = await startBus(scratch, baseEnv);
  const env = { ...baseEnv, DBUS_SESSION_BUS_ADDRESS: address };
  const programs = [
    { name: 'Brindlewood Console', exe: appExecutable, home: path.join(scratch, 'home-app'), watch, runs: [] },
    { name: 'bare WebKitGTK', exe: bare, home: path.join(scratch, 'home-bare'), runs: [] },
  ];
  if (beforeExecutable) programs.push({ name: 'before', exe: beforeExecutable, home: path.join(scratch, 'home-before'), watch, runs: [] });
  try {
    for (const p of programs) {
      fs.mkdirSync(p.home, { recursive: true });
      measure(probe, p.exe, p.home, env, p.watch); // warm-up: first-run folders and caches
    }
    for (let i = 0; i < RUNS; i += 1) {
      for (const p of programs) {
        p.runs.push(measure(probe, p.exe, p.home, env, p.watch));
        process.stderr.write('.');
      }
    }
    process.stderr.write('\n');
  } finally {
    for (const child of [bus, xvfb]) {
      try {
        process.kill(-child.pid, 'SIGTERM'); // lets Xvfb remove its socket and lock file
      } catch {
        // gone already
      }
    }
    fs.rmSync(scratch, { recursive: true, force: true });
  }

  const rows = programs.map((p) => ({
    name: p.name,
    paintMs: median(p.runs.map((r) => r.paintMs)),
    paintRange: `${Math.min(...p.runs.map((r) => r.paintMs)).toFixed(0)}-${Math.max(...p.runs.map((r) => r.paintMs)).toFixed(0)}`,
    cpuMs: median(p.runs.map((r) => r.cpuMs)),
    appMb: median(p.runs.map((r) => r.appKb)) / 1024,
    childrenMb: median(p.runs.map((r) => r.childrenKb)) / 1024,
    webMb: median(p.runs.map((r) => r.webKb)) / 1024,
    processes: p.runs[0].children.length,
    statusMs: p.watch ? median(p.runs.map((r) => r.statusMs)) : null,
    afterPaintMs: p.watch ? median(p.runs.map((r) => r.statusMs - r.paintMs)) : null,
    afterPaintRange: p.watch ? `${Math.min(...p.runs.map((r) => r.statusMs - r.paintMs)).toFixed(0)}-${Math.max(...p.runs.map((r) => r.statusMs - r.paintMs)).toFixed(0)}` : '',
    libraries: median(p.runs.map((r) => r.libraries.length)),
    updaterLibraries: [...new Set(p.runs.flatMap((r) => r.libraries.filter((l) => UPDATER_LIBRARIES.test(l))))],
    strippedMb: strippedSize(p.exe) / (1024 * 1024),
  }));
  const [ours, base, before] = rows;
  const fmt = (v, d = 1) => v.toFixed(d);
  const ratios = (r, label) => [label, fmt(r.paintMs / base.paintMs, 2), '', fmt(r.cpuMs / base.cpuMs, 2), fmt(r.appMb / base.appMb, 3),
    fmt(r.webMb / base.webMb, 2), fmt(r.childrenMb / base.childrenMb, 2), '', fmt(r.strippedMb / base.strippedMb, 1)];
  const table = [
    ['', 'start-up ms', 'range ms', 'CPU ms', 'app RSS MB', 'web proc MB', 'children MB', 'child procs', 'stripped MB'],
    ...rows.map((r) => [r.name, fmt(r.paintMs, 0), r.paintRange, fmt(r.cpuMs, 0), fmt(r.appMb), fmt(r.webMb), fmt(r.childrenMb), String(r.processes), fmt(r.strippedMb, 2)]),
    ratios(ours, 'ours / bare'),
    ...(before ? [ratios(before, 'before / bare')] : []),
  ];
  const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
  const print = (rowsToPrint, w) => {
    for (const row of rowsToPrint) console.log(row.map((cell, c) => (c === 0 ? cell.padEnd(w[c]) : cell.padStart(w[c]))).join('  '));
  };
  console.log(`Start-up benchmark: median of ${RUNS} runs, ${tc.compiler} ${tc.flags.join(' ')} (${tc.buildType}), load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  print(table, widths);
  const statusTable = [
    ['', 'status ms', 'after paint ms', 'range ms', 'libraries', "updater's libraries mapped"],
    ...rows.map((r) => [r.name, r.statusMs === null ? '' : fmt(r.statusMs, 0), r.afterPaintMs === null ? '' : fmt(r.afterPaintMs, 0),
      r.afterPaintRange, String(r.libraries), r.updaterLibraries.join(' ') || 'none']),
  ];
  console.log('');
  print(statusTable, statusTable[0].map((_, c) => Math.max(...statusTable.map((row) => row[c].length))));
  console.log('');
  console.log('CPU ms to the first paint by process (median):');
  for (const p of programs) {
    const names = [...new Set(p.runs.flatMap((r) => Object.keys(r.cpuBy)))];
    console.log(`  ${p.name}: ${names.map((n) => `${n} ${median(p.runs.map((r) => r.cpuBy[n] ?? 0)).toFixed(0)}`).join(', ')}`);
  }
  console.log(`status: the device name's cell (x,y,w,h ${watch}) watched for ${WATCH_MS} ms after the first paint`);
  const goals = [
    [`start-up within 1.15x (wall ${fmt(ours.paintMs / base.paintMs, 2)}, CPU ${fmt(ours.cpuMs / base.cpuMs, 2)})`,
      ours.paintMs / base.paintMs <= 1.15],
    [`application RSS within 1.08x (${fmt(ours.appMb / base.appMb, 3)})`, ours.appMb / base.appMb <= 1.08],
    [`Agent status painted within 400 ms of the first paint (${fmt(ours.afterPaintMs, 0)} ms)`, ours.afterPaintMs <= 400],
    ["none of the updater's libraries mapped after start-up", ours.updaterLibraries.length === 0],
    ['stripped executable under 2 MB', ours.strippedMb < 2],
  ];
  for (const [goal, met] of goals) console.log(`${met ? 'met   ' : 'MISSED'}  ${goal}`);
  if (os.loadavg()[0] > os.cpus().length) console.log('The machine is busy: wall times spread, trust the CPU column.');
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
