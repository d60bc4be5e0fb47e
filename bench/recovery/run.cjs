'use strict';
// Recovery benchmark: how soon the console is usable again after a part beneath it ends. The built
// application runs as a plain process through the end-to-end harness (private Xvfb display); per run:
//   web process: kill -9 of the WebKitWebProcess → a new page runs and connects its live log (the
//                application with a stand-in manager that counts those connections);
//   manager:     kill -9 of the real manager → a new manager answers /api/status with its new key.
// At most 3 runs: a fourth web process end within a minute shows the console's message instead of
// reloading (and a sixth manager end within 5 minutes is not restarted).
//   node bench/recovery/run.cjs [BUILD_DIR] [--runs 3]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { option, buildDirArgument } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const RUNS = Math.min(3, Number(option('runs', process.env.BENCH_RUNS ?? 3)));
const bundle = path.join(buildDir, 'Brindlewood Console.app');
process.env.BWC_BUNDLE_DIR ??= bundle;
const { startEnvironment, childProcesses, isRuntime, waitFor } = require('../../tests/e2e/harness.cjs');
const { makeStandInBundle, standInHello } = require('../../tests/e2e/standin_bundle.cjs');

const GOAL_MS = 5000; // the interface answers again within 5 s of the kill
const TIMEOUT = 60_000;
const SERVICE = 'http://127.0.0.1:43120';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The kernel's 15-character name of the WebKitWebProcess.
const childNamed = (pid, name) => childProcesses(pid).find((p) => p.name === name && p.ppid === pid);
const managerOf = (pid) => childProcesses(pid).find((p) => isRuntime(p) && p.ppid === pid);

async function webProcessTimes() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-recovery-'));
  const env = await startEnvironment({ executable: makeStandInBundle(bundle, root) });
  try {
    const app = env.launch([]);
    await waitFor(async () => (await standInHello().catch(() => ({}))).clients === 1, { timeout: TIMEOUT, what: 'the page' });
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      const { connected } = await standInHello();
      const at = Date.now();
      process.kill(childNamed(app.pid, 'WebKitWebProces').pid, 'SIGKILL');
      await waitFor(async () => (await standInHello()).connected > connected, { timeout: TIMEOUT, interval: 10, what: 'a new page' });
      times.push(Date.now() - at);
    }
    return times;
  } finally {
    await env.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

async function managerTimes() {
  const env = await startEnvironment();
  try {
    const app = env.launch([]);
    const keyFile = path.join(env.home, '.brindlewood-console', 'service-key');
    const readKey = () => fs.readFileSync(keyFile, 'utf8');
    const serves = async (key) => (await fetch(`${SERVICE}/api/status`, { headers: { authorization: `Bearer ${key}` } })).status === 200;
    await waitFor(async () => managerOf(app.pid) && (await serves(readKey())), { timeout: TIMEOUT, what: 'the manager' });
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      const oldKey = readKey();
      const at = Date.now();
      process.kill(managerOf(app.pid).pid, 'SIGKILL');
      await waitFor(
        async () => {
          const key = readKey();
          return key !== oldKey && (await serves(key));
        },
        { timeout: TIMEOUT, interval: 10, what: 'a new manager' },
      );
      times.push(Date.now() - at);
    }
    return times;
  } finally {
    await env.cleanup();
  }
}

async function main() {
  const web = await webProcessTimes();
  const manager = await managerTimes();
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log('| after kill -9 of | runs (ms) | median (ms) |');
  console.log('|---|---|---|');
  console.log(`| the web process → a new page runs | ${web.join(', ')} | ${median(web)} |`);
  console.log(`| the manager → a new one serves (the first restart waits 1 s, then 2, 4) | ${manager.join(', ')} | ${median(manager)} |`);
  console.log(`goal: the interface answers within ${GOAL_MS} ms: ${median(web) <= GOAL_MS ? 'met' : 'NOT met'}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
