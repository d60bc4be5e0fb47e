// Log console benchmark: a stand-in manager (tests/e2e/tools/standin-manager.cjs) sends 10,000 lines per second for
// 10 seconds to the live log, first in the application's own web view (WebKitGTK, webkit.cjs),
// then in Chromium on the bench page (index.html, main.tsx). Each engine shows, side by side, the
// console with its window closed (the floor), the interface's console and a naive console that
// redraws and scrolls for every line; Chromium adds a page that only receives. In the application
// the console can also run with a search active (mode search, the query --search). Printed per
// run: frames per second, the longest gap between two frames, the catch-up time after the stream
// ends, the lines shown and whether they are exactly the last 2000, and in the application the
// web process's memory; then the medians against the goals.
//   node bench/ui-log/run.mjs [BUILD_DIR] [--engines webkit,chromium] [--runs 1] [--seconds 10]
//                             [--rate 10000] [--length 0] [--modes closed,framed,naive,bare]
//                             [--search 'line 7'] [--before BUILD_DIR]
// --length pads every line to that many characters (10240 with --rate 500: 5 MB/s of long lines).
// --before names the build folder of an earlier commit: its runs alternate with this build's.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

const here = import.meta.dirname;
const require = createRequire(import.meta.url);
const probes = require('./page-probes.cjs');
const uiDir = path.resolve(here, '../../ui');
const requireUi = createRequire(path.join(uiDir, 'package.json'));

const { option, buildDirArgument } = require('../arguments.cjs');
const BUILD_DIR = buildDirArgument();
const SECONDS = Number(option('seconds', 10));
const RATE = Number(option('rate', 10000));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const ENGINES = option('engines', 'webkit,chromium').split(',');
const MODES = option('modes', 'closed,framed,naive,bare').split(',');
const LENGTH = Number(option('length', 0));
const SEARCH = option('search', 'line 7');
const BEFORE = option('before', null);
const CAP = 2000;

const LABELS = {
  closed: 'window closed (floor)',
  framed: 'interface console',
  naive: 'naive, per line',
  bare: 'receive only',
  search: 'interface console, search active',
};
const GOALS = { fpsOfFloor: 0.65, gapMs: 67, refreshesPerSecond: 20, pausePaintedMs: 100, catchUpMs: 500 };
// The interface's console in Chromium before the drawing was reworked, median frames per second.
const CHROMIUM_BEFORE_FPS = Number(process.env.BENCH_CHROMIUM_BEFORE_FPS ?? 16.5);

// ---- Chromium ----------------------------------------------------------------------------------

// The stand-in writes its key into a home of its own, never the user's.
function startStandIn() {
  const home = mkdtempSync(path.join(tmpdir(), 'bwc-bench-home-'));
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, '../../tests/e2e/tools/standin-manager.cjs')], {
      env: { ...process.env, HOME: home, BWC_BENCH_PORT: '0' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.on('error', reject);
    child.once('exit', () => rmSync(home, { recursive: true, force: true }));
    child.stdout.once('data', (chunk) => {
      const key = readFileSync(path.join(home, '.brindlewood-console/service-key'), 'utf8');
      resolve({ child, key, port: Number(/port (\d+)/.exec(String(chunk))[1]) });
    });
  });
}

/** The console's part: the page asks the bridge for the service's key (`agent_key`). */
function handOutKey(key) {
  const postMessage = async (message) => {
    if (JSON.parse(message).cmd === 'agent_key') return key;
    throw new Error('not available in the bench');
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { bwc: { postMessage } } } });
}

async function runChromium(modes) {
  const { build, preview } = await import(requireUi.resolve('vite'));
  const react = (await import(requireUi.resolve('@vitejs/plugin-react'))).default;
  const { chromium } = requireUi('@playwright/test');
  // The bench page imports the interface's modules; React must resolve to the interface's copy.
  const alias = Object.fromEntries(
    ['react', 'react-dom', 'lucide-react'].map((name) => [name, path.join(uiDir, 'node_modules', name)]),
  );
  const outDir = mkdtempSync(path.join(tmpdir(), 'bwc-bench-ui-log-'));
  const viteConfig = {
    root: here,
    base: './',
    configFile: false,
    logLevel: 'warn',
    plugins: [react()],
    resolve: { alias },
    build: { outDir, emptyOutDir: true },
    preview: { host: '127.0.0.1', port: 0 },
  };
  await build(viteConfig);
  const server = await preview(viteConfig);
  const rows = [];
  try {
    for (let run = 0; run < RUNS; run += 1) {
      for (const mode of modes) rows.push(await measureChromium(chromium, server.resolvedUrls.local[0], mode));
    }
  } finally {
    await server.close();
    rmSync(outDir, { recursive: true, force: true });
  }
  return rows;
}

async function waitUntil(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function measureChromium(chromium, pageUrl, mode) {
  const standIn = await startStandIn();
  const service = `http://127.0.0.1:${standIn.port}`;
  const wsUrl = `ws://127.0.0.1:${standIn.port}/api/logs/live`;
  const clients = async () => (await (await fetch(`${service}/standin/hello`)).json()).clients;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 820, height: 900 } });
    await page.addInitScript(handOutKey, standIn.key);
    await page.goto(`${pageUrl}?mode=${mode}&ws=${encodeURIComponent(wsUrl)}`);
    if (mode === 'naive') await page.evaluate(`(${probes.startNaiveConsole})(${JSON.stringify(wsUrl)}, ${JSON.stringify(standIn.key)})`);
    while ((await clients()) < 1) await new Promise((resolve) => setTimeout(resolve, 50));
    const total = RATE * SECONDS;
    await page.evaluate(probes.startFrameProbe, `bench line ${total} `);
    const flooding = fetch(`${service}/standin/flood?rate=${RATE}&seconds=${SECONDS}&length=${LENGTH}`, { method: 'POST' }).then((r) => r.json());
    if (mode === 'framed') {
      await probes.pressPauseMidway(SECONDS, {
        run: (fn, ...args) => page.evaluate(`(${fn})(...${JSON.stringify(args)})`),
        press: (label) => page.getByRole('button', { name: label, exact: true }).click(),
        waitFor: (check, what) => waitUntil(check, what),
      });
    }
    const flood = await flooding;
    if (mode === 'closed') await page.click('button[title="查看原始日志"]');
    await page.waitForFunction(() => window.benchProbe.shownAt, null, { timeout: 15000, polling: 200 }).catch(() => {});
    const args = [flood.startedAt, flood.endedAt, mode !== 'closed', total, CAP];
    const result = await page.evaluate(`(${probes.readFrameProbe})(${args.map((a) => JSON.stringify(a)).join(', ')})`);
    return { mode, engine: 'Chromium', ...result };
  } finally {
    await browser.close();
    standIn.child.kill('SIGTERM');
  }
}

// ---- Report ------------------------------------------------------------------------------------

const median = (values) => {
  const sorted = values.filter((v) => v !== null && !Number.isNaN(v)).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const fixed = (value, digits = 0) => (value === null ? '—' : value.toFixed(digits));

function printRuns(engine, rows) {
  const length = LENGTH ? `, lines of ${LENGTH} characters` : '';
  console.log(`\n${engine}: ${RATE} lines/s for ${SECONDS} s${length}, each run from a fresh start`);
  console.table(
    rows.map((row) => ({
      ...(row.build ? { build: row.build } : {}),
      console: LABELS[row.mode],
      'frames/s': fixed(row.fps, 1),
      'longest frame gap ms': fixed(row.longestGapMs),
      'gap ended at s': fixed(row.longestGapEndS, 1),
      'view refreshes/s': fixed(row.refreshesPerSecond, 1),
      'pause painted ms': fixed(row.pausePaintedMs),
      ...(row.webCpuSeconds === undefined
        ? {}
        : {
            'CPU s web': fixed(row.webCpuSeconds, 1),
            'CPU s console': fixed(row.consoleCpuSeconds, 1),
            'web MB': fixed(row.webRssMb),
            'web peak MB': fixed(row.webPeakMb),
          }),
      'catch-up ms': row.mode === 'closed' ? `${fixed(row.catchUpMs)} (opened after)` : fixed(row.catchUpMs),
      'lines shown': row.linesShown,
      'exactly the last 2000': row.exactlyLast,
    })),
  );
}

/** The goals for one build's rows of one console mode (framed or search) against its floor. */
function webkitGoals(rows, mode, check) {
  const build = rows[0]?.build ? `${rows[0].build}, ` : '';
  const label = `WebKitGTK (${build}${LABELS[mode]})`;
  const measured = rows.filter((r) => r.mode === mode);
  if (!measured.length) return;
  const floor = median(rows.filter((r) => r.mode === 'closed').map((r) => r.fps));
  const fps = median(measured.map((r) => r.fps));
  const gap = median(measured.map((r) => r.longestGapMs));
  const refreshes = median(measured.map((r) => r.refreshesPerSecond));
  const pause = median(measured.map((r) => r.pausePaintedMs));
  const catchUp = median(measured.map((r) => r.catchUpMs));
  if (floor !== null) {
    const least = GOALS.fpsOfFloor * floor;
    check(`${label}: frames/s at least ${GOALS.fpsOfFloor} × the floor (${fixed(floor, 1)})`, `${fixed(fps, 1)} (${fixed(fps / floor, 2)} ×)`, fps >= least);
  }
  check(`${label}: no frame gap over 67 ms`, fixed(gap), gap <= GOALS.gapMs);
  check(`${label}: view refreshed at least 20 times/s`, fixed(refreshes, 1), refreshes >= GOALS.refreshesPerSecond);
  check(`${label}: "暂停" painted within 100 ms`, fixed(pause), pause !== null && pause <= GOALS.pausePaintedMs);
  check(`${label}: caught up within 0.5 s`, fixed(catchUp), catchUp !== null && catchUp <= GOALS.catchUpMs);
  check(`${label}: exactly the last 2000 lines`, measured.map((r) => r.exactlyLast).join(','), measured.every((r) => r.exactlyLast));
  const memory = median(measured.map((r) => r.webPeakMb));
  if (memory !== null) check(`${label}: web process peak MB (to compare with short lines)`, fixed(memory), true);
}

function printGoals(webkitRows, chromiumRows) {
  const framed = (rows) => rows.filter((row) => row.mode === 'framed');
  const lines = [];
  const check = (label, value, pass) => lines.push({ goal: label, measured: value, met: pass ? 'yes' : 'NO' });
  for (const build of new Set(webkitRows.map((row) => row.build))) {
    const rows = webkitRows.filter((row) => row.build === build);
    for (const mode of ['framed', 'search']) webkitGoals(rows, mode, check);
  }
  if (chromiumRows.length && framed(chromiumRows).length) {
    const fps = median(framed(chromiumRows).map((r) => r.fps));
    check(`Chromium: at least 2 × ${CHROMIUM_BEFORE_FPS} frames/s`, fixed(fps, 1), fps >= 2 * CHROMIUM_BEFORE_FPS);
  }
  if (lines.length) {
    console.log(`\nGoals (interface console, medians of ${RUNS} run(s)); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    console.table(lines);
  }
}

console.log(`Log console bench; load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
let webkitRows = [];
let chromiumRows = [];
if (ENGINES.includes('webkit')) {
  const { runWebKit } = require('./webkit.cjs');
  const builds = [{ label: BEFORE ? 'after' : undefined, buildDir: BUILD_DIR }];
  // An earlier build may have no search field: its runs leave that mode out.
  if (BEFORE) builds.unshift({ label: 'before', buildDir: path.resolve(BEFORE), modes: MODES.filter((mode) => mode !== 'search') });
  webkitRows = await runWebKit({
    builds,
    modes: MODES.filter((mode) => mode !== 'bare'),
    rate: RATE,
    seconds: SECONDS,
    runs: RUNS,
    length: LENGTH,
    search: SEARCH,
  });
  printRuns('WebKitGTK, in the application', webkitRows);
}
if (ENGINES.includes('chromium')) {
  chromiumRows = await runChromium(MODES.filter((mode) => mode !== 'search'));
  printRuns('Chromium, bench page', chromiumRows);
}
printGoals(webkitRows, chromiumRows);
