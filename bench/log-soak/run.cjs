'use strict';
// The log window through an hour of bursts: the application with a stand-in manager
// (tests/e2e/tools/standin-manager.cjs) and its log window open receives a burst of LINES lines
// every INTERVAL seconds, BURSTS times, as a busy Agent's log would bring them. Before each burst
// and at the end, the web process's resident memory is read from /proc. Printed: that memory after
// the first burst, after the last, its level (the median over the later half of the bursts: the
// collector's own swings of some 10 to 20 MB come and go), the highest, and how far the level lies
// above the first (goal: at most 20 MB, the web process levels off), with the figures after every
// burst.
//   node bench/log-soak/run.cjs [BUILD_DIR] [--before BUILD_DIR] [--bursts 60] [--interval 60]
//                               [--lines 5000] [--length 0]
// --before names the build folder of an earlier commit: as root both builds run at the same time,
// each in a private network namespace of its own (scripts/isolated-network.sh), so that both meet
// the same load; elsewhere one after the other. A shortened schedule, for instance --bursts 10 --interval 15, shows the trend
// in a few minutes. --length pads every line to that many characters.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { setTimeout: delay } = require('node:timers/promises');
const { option, buildDirArgument } = require('../arguments.cjs');

const BURSTS = Number(option('bursts', 60));
const INTERVAL_S = Number(option('interval', 60));
const LINES = Number(option('lines', 5000));
const LENGTH = Number(option('length', 0));
const GOAL_MB = 20;
const ROOT = path.resolve(__dirname, '../..');

/** One build's soak, in this process (run inside its own network namespace). Prints JSON. */
async function soakOne(buildDir) {
  const { By } = require(path.join(ROOT, 'tests/e2e/node_modules/selenium-webdriver'));
  const { startEnvironment, waitFor } = require(path.join(ROOT, 'tests/e2e/harness.cjs'));
  const { SERVICE, makeStandInBundle, standInHello: hello } = require(path.join(ROOT, 'tests/e2e/standin_bundle.cjs'));
  const { webMemory } = require(path.join(ROOT, 'bench/ui-log/webkit.cjs'));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-soak-'));
  let env;
  let session;
  try {
    const executable = makeStandInBundle(path.join(buildDir, 'driven', 'Brindlewood Console.app'), root);
    env = await startEnvironment({ executable });
    session = await env.startSession();
    const { driver } = session;
    const service = await waitFor(() => hello().catch(() => null), { timeout: 30000, what: 'the stand-in manager' });
    if (service.home !== env.home) throw new Error(`port 43120 is served by another process (HOME ${service.home})`);
    await waitFor(async () => (await hello()).clients >= 1, { what: 'the live log connection' });
    await driver.findElement(By.css('button[title="查看原始日志"]')).click();
    const samples = [];
    const sample = (label) => samples.push({ label, at: Date.now(), ...webMemory(session.appPid) });
    sample('before the first burst');
    const started = Date.now();
    const newestLine = () => driver.executeScript("return document.querySelector('.log-view').textContent.split('\\n').at(-1)");
    for (let burst = 1; burst <= BURSTS; burst += 1) {
      // The burst's lines, numbered from 1 and stamped with their time, all within a second; its
      // last line on screen ends it.
      const newestBefore = await newestLine();
      const flood = await fetch(`${SERVICE}/standin/flood?rate=${LINES}&seconds=1&length=${LENGTH}`, { method: 'POST' });
      if (!flood.ok) throw new Error(`the stand-in refused the burst: ${flood.status}`);
      await waitFor(
        async () => {
          const newest = await newestLine();
          return newest !== newestBefore && newest.includes(`bench line ${LINES} `);
        },
        { timeout: 30000, interval: 200, what: `burst ${burst} on screen` },
      );
      const next = started + burst * INTERVAL_S * 1000;
      await delay(Math.max(0, next - Date.now() - 500));
      sample(`after burst ${burst}`);
      await delay(Math.max(0, next - Date.now()));
    }
    process.stdout.write(`${JSON.stringify({ samples })}\n`);
  } finally {
    await session?.quit();
    await env?.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

/** Runs one build's soak in a namespace of its own; resolves to its samples. */
function soakInNamespace(buildDir, label) {
  const args = [path.join(ROOT, 'scripts/isolated-network.sh'), process.execPath, __filename, buildDir, '--one'];
  for (const [name, value] of [['bursts', BURSTS], ['interval', INTERVAL_S], ['lines', LINES], ['length', LENGTH]]) {
    args.push(`--${name}`, String(value));
  }
  return new Promise((resolve, reject) => {
    const child = spawn('sh', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      const last = output.trim().split('\n').at(-1);
      if (code !== 0 || !last?.startsWith('{')) reject(new Error(`the ${label} soak ended with ${code}: ${output}`));
      else resolve({ label, ...JSON.parse(last) });
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const mb = (value) => (value === null || value === undefined ? '—' : value.toFixed(1));

function report(results) {
  const afterBursts = (samples) => samples.filter((s) => s.label.startsWith('after burst'));
  console.log('\nweb process RSS (MB) after each burst');
  const rows = [];
  for (let index = 0; index < BURSTS; index += 1) {
    const row = { burst: index + 1 };
    for (const { label, samples } of results) row[label] = mb(afterBursts(samples)[index]?.webRssMb);
    rows.push(row);
  }
  console.table(rows);
  console.log(`\nGoal: the web process levels off at most ${GOAL_MB} MB above its size after the first burst`);
  console.table(
    results.map(({ label, samples }) => {
      const after = afterBursts(samples).map((s) => s.webRssMb);
      const first = after[0];
      const level = median(after.slice(Math.floor(after.length / 2)));
      return {
        build: label,
        'before the bursts MB': mb(samples[0].webRssMb),
        'after the first MB': mb(first),
        'after the last MB': mb(after.at(-1)),
        'level MB': mb(level),
        'level above the first MB': mb(level - first),
        'highest MB': mb(Math.max(...after)),
        'peak (VmHWM) MB': mb(Math.max(...samples.map((s) => s.webPeakMb))),
        met: level - first <= GOAL_MB ? 'yes' : 'NO',
      };
    }),
  );
}

async function main() {
  const buildDir = buildDirArgument();
  if (process.argv.includes('--one')) return soakOne(buildDir);
  const before = option('before', null);
  const length = LENGTH ? `, lines of ${LENGTH} characters` : '';
  console.log(`log soak: ${BURSTS} bursts of ${LINES} lines every ${INTERVAL_S} s${length}, log window open; load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const builds = [[buildDir, before ? 'after' : 'this build']];
  if (before) builds.unshift([path.resolve(before), 'before']);
  // Only root gets the private namespaces; elsewhere both would need port 43120 at once.
  if (process.getuid?.() === 0) report(await Promise.all(builds.map((build) => soakInNamespace(...build))));
  else {
    const results = [];
    for (const build of builds) results.push(await soakInNamespace(...build));
    report(results);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
