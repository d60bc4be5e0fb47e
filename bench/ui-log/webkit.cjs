'use strict';
// The log console in the application's own web view (WebKitGTK). A bench bundle (the built
// executable beside a stand-in manager that floods the live log, standin-manager.cjs) is started
// through WebKitWebDriver on a private Xvfb display by the end-to-end harness; one fresh start per
// measured run. Exports runWebKit(options) -> rows; run alone it prints them.
//   node bench/ui-log/webkit.cjs [BUILD_DIR]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require(path.join(__dirname, '../../tests/e2e/node_modules/selenium-webdriver'));
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const probes = require('./page-probes.cjs');

const SERVICE = 'http://127.0.0.1:43120';
const CAP = 2000;

/** The built bundle with the stand-in manager in place of the real one. */
function makeBenchBundle(buildDir, root) {
  const source = path.join(buildDir, 'Brindlewood Console.app', 'Contents');
  const contents = path.join(root, 'Brindlewood Console.app', 'Contents');
  fs.mkdirSync(path.join(contents, 'MacOS'), { recursive: true });
  fs.mkdirSync(path.join(contents, 'Resources', 'manager'), { recursive: true });
  // A copy: the executable finds its resources next to its own real path.
  const executable = path.join(contents, 'MacOS', 'brindlewood-console');
  fs.copyFileSync(path.join(source, 'MacOS', 'brindlewood-console'), executable);
  fs.chmodSync(executable, 0o755);
  fs.symlinkSync(path.join(source, 'MacOS', 'bwc-node'), path.join(contents, 'MacOS', 'bwc-node'));
  for (const entry of fs.readdirSync(path.join(source, 'Resources'))) {
    if (entry !== 'manager') fs.symlinkSync(path.join(source, 'Resources', entry), path.join(contents, 'Resources', entry));
  }
  fs.copyFileSync(path.join(__dirname, 'standin-manager.cjs'), path.join(contents, 'Resources', 'manager', 'manager.cjs'));
  return executable;
}

const call = (fn, ...args) => `return (${fn.toString()})(...arguments)`;

async function hello() {
  return (await fetch(`${SERVICE}/bench/hello`)).json();
}

async function measure(env, mode, { rate, seconds }) {
  const session = await env.startSession();
  try {
    const { driver } = session;
    // The stand-in answering on the port must be this environment's own.
    const service = await waitFor(() => hello().catch(() => null), { timeout: 30000, what: 'the stand-in manager' });
    if (service.home !== env.home) throw new Error(`port 43120 is served by another process (HOME ${service.home}): run the bench in a private network namespace`);
    await waitFor(() => driver.executeScript("return document.querySelector('.device-card')?.textContent.includes('bench-device')"), {
      what: 'the Dashboard with the stand-in status',
    });
    await waitFor(async () => (await hello()).clients >= 1, { what: 'the live log connection' });
    if (mode === 'framed') await driver.findElement(By.css('button[title="查看原始日志"]')).click();
    if (mode === 'naive') {
      const key = fs.readFileSync(path.join(env.home, '.brindlewood-console/service-key'), 'utf8');
      await driver.executeScript(call(probes.startNaiveConsole), `ws://127.0.0.1:43120/api/logs/live`, key);
      await waitFor(async () => (await hello()).clients >= 2, { what: 'the naive console connection' });
    }
    // An experiment's extra style sheet (BENCH_EXTRA_CSS), added to the page before the stream.
    if (process.env.BENCH_EXTRA_CSS) {
      await driver.executeScript('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.append(s);', process.env.BENCH_EXTRA_CSS);
    }
    const total = rate * seconds;
    await driver.executeScript(call(probes.startFrameProbe), `bench line ${total} `);
    const flood = await (await fetch(`${SERVICE}/bench/flood?rate=${rate}&seconds=${seconds}`, { method: 'POST' })).json();
    if (mode === 'closed') await driver.findElement(By.css('button[title="查看原始日志"]')).click();
    await waitFor(() => driver.executeScript('return window.benchProbe.shownAt'), {
      timeout: 15000,
      interval: 200,
      what: 'the last line on screen',
    }).catch(() => {});
    const result = await driver.executeScript(call(probes.readFrameProbe), flood.startedAt, flood.endedAt, mode !== 'closed', total, CAP);
    return { mode, engine: 'WebKitGTK (application)', sendSeconds: (flood.endedAt - flood.startedAt) / 1000, ...result };
  } finally {
    await session.quit();
  }
}

async function runWebKit({ buildDir, modes, rate, seconds, runs }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-webkit-'));
  let env;
  try {
    const executable = makeBenchBundle(buildDir, root);
    env = await startEnvironment({ executable });
    const rows = [];
    for (let run = 0; run < runs; run += 1) {
      for (const mode of modes) rows.push(await measure(env, mode, { rate, seconds }));
    }
    return rows;
  } finally {
    await env?.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

module.exports = { runWebKit };

if (require.main === module) {
  const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '../../build'));
  runWebKit({ buildDir, modes: ['closed', 'framed', 'naive'], rate: 10000, seconds: 10, runs: 1 }).then(
    (rows) => console.table(rows),
    (error) => {
      console.error(error);
      process.exitCode = 1;
    },
  );
}
