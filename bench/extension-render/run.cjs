'use strict';
// The dashboard with many extensions, after a reload of the page: the time from the extension
// list's answer (its resource timing entry) to the second animation frame after the last tile is
// in the document, in the driven application with its real Agent manager and COUNT generated,
// trusted extensions. One start per build; RUNS reloads each, builds interleaved by start.
//   node bench/extension-render/run.cjs [BUILD_DIR] [--count 200] [--runs 9] [--before COMMIT|DIR]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const { beforeBuild } = require('../before.cjs');
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const { treeHash } = require('../../agent/src/common/tree-hash');

const buildDir = buildDirArgument();
const COUNT = Number(option('count', 200));
const RUNS = Number(option('runs', 9));

// `count` extensions in the Agent's folder, each trusted with its files' hash and switched on.
function populate(dataDir, count) {
  const extensionsDir = path.join(dataDir, 'extensions');
  fs.mkdirSync(extensionsDir, { recursive: true, mode: 0o700 });
  const extensions = {};
  for (let n = 0; n < count; n++) {
    const id = `bench-${String(n).padStart(4, '0')}`;
    const dir = path.join(extensionsDir, id);
    fs.mkdirSync(dir, { recursive: true });
    const manifest = {
      id,
      title: `Bench ${n}`,
      description: 'A generated extension with a description of a usual length for one.',
      version: '1.0.0',
      platforms: ['linux', 'darwin'],
      architectures: ['x64', 'arm64'],
      entry: 'index.js',
      tools: [{ name: `tool_${n}`, description: 'Answers ok', inputSchema: { type: 'object' } }],
    };
    fs.writeFileSync(path.join(dir, 'bwc-extension.json'), JSON.stringify(manifest));
    fs.writeFileSync(path.join(dir, 'index.js'), `module.exports = { tools: { tool_${n}: async () => 'ok' } };\n`);
    extensions[id] = { enabled: true, approved: { version: '1.0.0', sha256: treeHash(dir), at: new Date().toISOString() } };
  }
  fs.writeFileSync(path.join(dataDir, 'extensions-state.json'), JSON.stringify({ extensions }), { mode: 0o600 });
}

const PROBE = `const done = arguments[arguments.length - 1];
  const all = () => document.querySelectorAll('.extension-tile').length >= ${COUNT};
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const answer = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/api/extensions'));
    done(answer ? performance.now() - answer.responseEnd : null);
  }));
  if (all()) report();
  else new MutationObserver((_, observer) => { if (all()) { observer.disconnect(); report(); } })
    .observe(document.body, { childList: true, subtree: true });`;

async function measure(executable) {
  const env = await startEnvironment({ executable });
  try {
    populate(path.join(env.home, '.brindlewood-console'), COUNT);
    const { driver } = await env.startSession();
    await waitFor(() => driver.executeScript(`return document.querySelectorAll('.extension-tile').length >= ${COUNT}`), {
      timeout: 60000,
      what: `${COUNT} extensions on the dashboard`,
    });
    const times = [];
    for (let run = 0; run < RUNS; run++) {
      await driver.navigate().refresh();
      times.push(await driver.executeAsyncScript(PROBE));
    }
    return times;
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
  const before = beforeBuild(option('before', null));
  // Builds before December 2026 had no driven bundle: their own executable took --automation.
  const beforeExecutable = before && (fs.existsSync(before.drivenExecutable ?? '') ? before.drivenExecutable : before.executable);
  const builds = [
    { name: 'this build', executable: drivenExecutableIn(buildDir) },
    ...(before ? [{ name: `before: ${before.label}`, executable: beforeExecutable }] : []),
  ];
  console.log(`${COUNT} extensions, ${RUNS} reloads per build; load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const rows = [];
  for (const build of builds) {
    const times = await measure(build.executable);
    rows.push({ build: build.name, 'median ms': median(times).toFixed(0), 'range ms': `${Math.min(...times).toFixed(0)}-${Math.max(...times).toFixed(0)}` });
  }
  console.table(rows);
  if (rows.length > 1) console.log(`this build / before: ${(Number(rows[0]['median ms']) / Number(rows[1]['median ms'])).toFixed(2)}`);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
