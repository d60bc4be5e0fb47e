'use strict';
// Recovery benchmark: how soon the console is usable again after a part beneath it ends. The built
// application starts with its real Agent manager through the end-to-end harness (private Xvfb
// display, WebKitWebDriver); then, per run:
//   web process: kill -9 of the WebKitWebProcess → the interface answers a script again (a new
//                page in a new web process);
//   manager:     kill -9 of the manager → a new manager answers /api/status with its new key.
// At most 3 runs: a fourth web process end within a minute shows the console's message instead of
// reloading (and a sixth manager end within 5 minutes is not restarted).
//   node bench/recovery/run.cjs [BUILD_DIR] [--runs 3] [--executable PATH]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { option, buildDirArgument } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const RUNS = Math.min(3, Number(option('runs', process.env.BENCH_RUNS ?? 3)));
const executable = path.resolve(
  option('executable', path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console')),
);
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');

const GOALS_MS = { webProcess: 5000 };
const TIMEOUT = 60_000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const env = await startEnvironment({ executable });
  try {
    const session = await env.startSession();
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 5000 });
    const keyFile = path.join(env.home, '.brindlewood-console', 'service-key');
    const serves = async (key) =>
      (await fetch('http://127.0.0.1:43120/api/status', { headers: { authorization: `Bearer ${key}` } })).status === 200;
    const readKey = () => fs.readFileSync(keyFile, 'utf8');
    const child = (name) => session.childProcesses().find((p) => p.name === name && p.ppid === session.appPid);
    await waitFor(async () => child('bwc-node') && (await serves(readKey())), { timeout: TIMEOUT, what: 'the manager to serve' });

    const times = { webProcess: [], manager: [] };
    for (let run = 0; run < RUNS; run++) {
      await driver.executeScript('window.__bwcBeforeTheEnd = true');
      let at = Date.now();
      process.kill(child('WebKitWebProces').pid, 'SIGKILL'); // the kernel's 15-character name
      await waitFor(() => driver.executeScript('return document.readyState === "complete" && !window.__bwcBeforeTheEnd'), {
        timeout: TIMEOUT,
        interval: 20,
        what: 'the interface to answer again',
      });
      times.webProcess.push(Date.now() - at);

      const manager = child('bwc-node');
      const oldKey = readKey();
      at = Date.now();
      process.kill(manager.pid, 'SIGKILL');
      await waitFor(
        async () => {
          const key = readKey();
          return key !== oldKey && (await serves(key));
        },
        { timeout: TIMEOUT, interval: 20, what: 'a new manager to serve' },
      );
      times.manager.push(Date.now() - at);
    }

    console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    console.log('| after kill -9 of | runs (ms) | median (ms) |');
    console.log('|---|---|---|');
    console.log(`| the web process → the interface answers | ${times.webProcess.join(', ')} | ${median(times.webProcess)} |`);
    console.log(`| the manager → a new one serves | ${times.manager.join(', ')} | ${median(times.manager)} |`);
    const met = median(times.webProcess) <= GOALS_MS.webProcess;
    console.log(`goal: the interface answers within ${GOALS_MS.webProcess} ms: ${met ? 'met' : 'NOT met'}`);
  } finally {
    await env.cleanup();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
