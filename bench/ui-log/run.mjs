// Log console benchmark: a local WebSocket server sends 10,000 lines per second for 10 seconds to
// the console in Chromium; prints frames per second, the longest main-thread task and the final
// line count for the interface's console and for a naive redraw-per-line build of it.
//   node bench/ui-log/run.mjs [--seconds 10] [--rate 10000] [--modes bare,framed,naive]
import { existsSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const here = import.meta.dirname;
const uiDir = path.resolve(here, '../../ui');
const requireUi = createRequire(path.join(uiDir, 'package.json'));
const { build, preview } = await import(requireUi.resolve('vite'));
const { WebSocketServer } = requireUi('ws');
const { chromium } = requireUi('@playwright/test');

const arg = (name, fallback) => {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? Number(process.argv[index + 1]) : fallback;
};
const SECONDS = arg('seconds', 10);
const RATE = arg('rate', 10000);
const TICK_MS = 10;
const CAP = 2000;

// The bench page imports the interface's modules; React must resolve to the interface's copy.
const alias = Object.fromEntries(
  ['react', 'react-dom', 'lucide-react'].map((name) => [name, path.join(uiDir, 'node_modules', name)]),
);
const outDir = mkdtempSync(path.join(tmpdir(), 'bwc-bench-ui-log-'));
const react = (await import(requireUi.resolve('@vitejs/plugin-react'))).default;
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
const pageUrl = server.resolvedUrls.local[0];

async function runOnce(mode) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => wss.once('listening', resolve));
  const wsUrl = `ws://127.0.0.1:${wss.address().port}/api/logs/live`;
  const connected = new Promise((resolve) => wss.once('connection', resolve));

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width: 820, height: 900 } });
  await page.goto(`${pageUrl}?mode=${mode}&ws=${encodeURIComponent(wsUrl)}`);
  const socket = await connected;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();

  const total = RATE * SECONDS;
  const perTick = Math.round((RATE * TICK_MS) / 1000);
  await page.evaluate(() => Object.assign(window.benchStats, { frames: 0, longestTask: 0, longTasks: 0, longestFrameGap: 0 }));
  const started = Date.now();
  let sent = 0;
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      const due = Math.min(total, Math.round(((Date.now() - started) / 1000) * RATE) + perTick);
      while (sent < due) {
        sent += 1;
        socket.send(JSON.stringify({ type: 'line', line: `${new Date().toISOString()} [agent] bench line ${sent} ${'·'.repeat(sent % 40)}` }));
      }
      if (sent >= total) {
        clearInterval(timer);
        resolve();
      }
    }, TICK_MS);
  });
  const sendSeconds = (Date.now() - started) / 1000;
  // Wait until the console shows the last line (or give up after 60 s for a console that lags).
  const lastLine = `bench line ${total} `;
  const drainStarted = Date.now();
  await page
    .waitForFunction((last) => (document.querySelector('.log-view')?.textContent ?? '').split('\n').at(-1).includes(last), lastLine, { timeout: 60000, polling: 200 })
    .catch(() => {});
  const drainSeconds = (Date.now() - drainStarted) / 1000;
  const result = await page.evaluate((cap) => {
    const lines = (document.querySelector('.log-view')?.textContent ?? '').split('\n');
    const number = (line) => Number(/bench line (\d+)/.exec(line)?.[1]);
    return { ...window.benchStats, lineCount: lines.length, first: number(lines[0]), last: number(lines.at(-1)), cap };
  }, CAP);
  const after = await metrics();
  const busy = (name) => after[name] - before[name];
  await browser.close();
  await new Promise((resolve) => wss.close(resolve));
  const elapsed = sendSeconds + drainSeconds;
  return {
    mode,
    fps: result.frames / elapsed,
    longestTaskMs: result.longestTask,
    longTasks: result.longTasks,
    longestFrameGapMs: result.longestFrameGap,
    lineCount: result.lineCount,
    lastTwoThousandExact: result.lineCount === CAP && result.first === total - CAP + 1 && result.last === total,
    secondsToShowLastLine: drainSeconds,
    scriptSeconds: busy('ScriptDuration'),
    layoutSeconds: busy('LayoutDuration'),
    styleSeconds: busy('RecalcStyleDuration'),
    taskSeconds: busy('TaskDuration'),
  };
}

try {
  const rows = [];
  const chosen = process.argv.indexOf('--modes');
  const modes = chosen > 0 ? process.argv[chosen + 1].split(',') : ['bare', 'framed', 'naive'];
  for (const mode of modes) rows.push(await runOnce(mode));
  console.log(`${RATE} lines/s for ${SECONDS} s, Chromium ${'/usr/bin/chromium'}`);
  console.table(
    rows.map((row) => ({
      console: { bare: 'receive only (floor)', framed: 'per frame (interface)', naive: 'per line (naive)' }[row.mode],
      'frames/s': row.fps.toFixed(1),
      'longest task ms': row.longestTaskMs.toFixed(0),
      'tasks > 50 ms': row.longTasks,
      'longest frame gap ms': row.longestFrameGapMs.toFixed(0),
      'lines shown': row.lineCount,
      'exactly the last 2000': row.lastTwoThousandExact,
      'catch-up s': row.secondsToShowLastLine.toFixed(1),
      'busy s (script/layout/style)': `${row.taskSeconds.toFixed(1)} (${row.scriptSeconds.toFixed(1)}/${row.layoutSeconds.toFixed(1)}/${row.styleSeconds.toFixed(1)})`,
    })),
  );
} finally {
  await server.close();
  rmSync(outDir, { recursive: true, force: true });
}
