'use strict';
// The idle Agent manager with many installed extensions: the real manager of the bundle (fresh
// HOME, its own free port) and its Agent, with 0, 200 and 1,000 generated extensions, all trusted
// and switched on, so that the Agent loads every one. After the Agent has loaded them and SETTLE
// seconds have passed (V8 collects the start-up's garbage once in both processes, some 20 to 30 s
// after it, with a burst of wake-ups in its worker threads), for IDLE seconds nobody asks anything: the CPU time (all threads, from
// /proc/<pid>/task/*/schedstat, in nanoseconds), the context switches (voluntary, the thread slept
// and was woken, plus involuntary) and the RSS of the manager and of the Agent. Then /api/status
// is asked every 50 ms for STATUS seconds (median, 95th percentile, slowest answer), and one
// extension is added by hand, then removed: the time until the list shows each.
// Goals at 1,000 extensions: manager at most 0.1 % of one core and 2 wake-ups per second, status
// at most 5 ms at the slowest.
//   node bench/manager-extensions/run.cjs [BUILD_DIR] [--resources DIR] [--before DIR]
//        [--counts 0,200,1000] [--idle-seconds 45] [--settle-seconds 60] [--status-seconds 10]
//        [--runs 1]
// --resources names the bundle's resource folder to measure (default: the build's); --before names
// another one, such as a build of the previous commit made with `node agent/build.js --out DIR`:
// both are then measured, interleaved, and shown side by side. Both run under the build's runtime.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument } = require('../arguments.cjs');
const { freePort } = require('../../tests/e2e/harness.cjs');
const { treeHash } = require('../../agent/src/common/tree-hash');

const buildDir = buildDirArgument();
const contents = path.join(buildDir, 'Brindlewood Console.app', 'Contents');
const after = path.resolve(option('resources', path.join(contents, 'Resources')));
const beforeGiven = require('../before.cjs').beforeBuild(option('before', null));
const before = beforeGiven && beforeGiven.resources;
const runtimeBinary = fs.existsSync(path.join(contents, 'MacOS', 'bwc-node')) ? path.join(contents, 'MacOS', 'bwc-node') : process.execPath;
const COUNTS = option('counts', '0,200,1000').split(',').map(Number);
const IDLE_SECONDS = Number(option('idle-seconds', 45));
const SETTLE_SECONDS = Number(option('settle-seconds', 60));
const STATUS_SECONDS = Number(option('status-seconds', 10));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const STATUS_EVERY_MS = 50;
const GOALS = { count: 1000, cpuPercent: 0.1, wakeUpsPerSecond: 2, statusMaxMs: 5 };
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// One extension as a user would have it: a manifest, its entry and a helper in a subfolder.
function writeExtension(extensionsDir, id, n) {
  const dir = path.join(extensionsDir, id);
  fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
  const tool = `tool_${n}`;
  const manifest = {
    id,
    title: `Bench ${n}`,
    description: 'A generated extension.',
    version: '1.0.0',
    platforms: ['linux', 'darwin'],
    architectures: ['x64', 'arm64'],
    entry: 'index.js',
    tools: [{ name: tool, description: 'Answers ok', inputSchema: { type: 'object' } }],
  };
  fs.writeFileSync(path.join(dir, 'bwc-extension.json'), JSON.stringify(manifest, null, 2));
  fs.writeFileSync(path.join(dir, 'lib', 'answer.js'), "module.exports = () => 'ok';\n");
  fs.writeFileSync(path.join(dir, 'index.js'), `const answer = require('./lib/answer');\nmodule.exports = { tools: { ${tool}: async () => answer() } };\n`);
  return dir;
}

// `count` extensions, each trusted with its files' hash and switched on.
function populate(dataDir, count) {
  const extensionsDir = path.join(dataDir, 'extensions');
  fs.mkdirSync(extensionsDir, { recursive: true, mode: 0o700 });
  const extensions = {};
  for (let n = 0; n < count; n++) {
    const id = `bench-${String(n).padStart(4, '0')}`;
    const dir = writeExtension(extensionsDir, id, n);
    extensions[id] = { enabled: true, approved: { version: '1.0.0', sha256: treeHash(dir), at: new Date().toISOString() } };
  }
  fs.writeFileSync(path.join(dataDir, 'extensions-state.json'), JSON.stringify({ extensions }), { mode: 0o600 });
}

// CPU nanoseconds, context switches of both kinds, of all live threads; RSS in bytes.
function processFigures(pid) {
  let cpuNs = 0;
  let switches = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      cpuNs += Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      for (const key of ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']) {
        switches += Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)[1]);
      }
    } catch {
      // the thread ended meanwhile
    }
  }
  if (cpuNs === 0) {
    // No schedstat on this kernel: the process's ticks instead.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    cpuNs = ((Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND) * 1e9;
  }
  const rss = Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  return { cpuNs, switches, rss };
}

function rates(start, end, seconds) {
  return {
    cpuPercent: ((end.cpuNs - start.cpuNs) / 1e9 / seconds) * 100,
    wakeUpsPerSecond: (end.switches - start.switches) / seconds,
    rssMb: end.rss / 1024 / 1024,
  };
}

function request(port, key, method, urlPath) {
  return new Promise((resolve, reject) => {
    const headers = key ? { authorization: `Bearer ${key}` } : {};
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers, agent: false, timeout: 60000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

async function waitUntil(what, timeoutMs, check) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await delay(20);
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function statusTimes(port, key, seconds) {
  const times = [];
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const t0 = process.hrtime.bigint();
    const { status } = await request(port, key, 'GET', '/api/status');
    if (status !== 200) throw new Error(`status answered ${status}`);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    await delay(STATUS_EVERY_MS);
  }
  times.sort((a, b) => a - b);
  return { p50: percentile(times, 50), p95: percentile(times, 95), max: times[times.length - 1] };
}

// The time from a change by hand to the list showing it.
async function timeUntilListed(port, key, change, shown) {
  const t0 = Date.now();
  change();
  await waitUntil('the change to be listed', 30000, async () => shown(JSON.parse((await request(port, key, 'GET', '/api/extensions')).text)));
  return Date.now() - t0;
}

async function measure(resources, count) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-ext-'));
  const dataDir = path.join(home, '.brindlewood-console');
  fs.mkdirSync(dataDir, { mode: 0o700 });
  populate(dataDir, count);
  const port = await freePort();
  const stdin = fs.openSync(path.join(resources, 'manager/manager.cjs'), 'r');
  const manager = spawn(runtimeBinary, ['--input-type=commonjs'], {
    cwd: dataDir,
    env: {
      HOME: home,
      BWC_HOME: dataDir,
      PATH: process.env.PATH,
      BWC_AGENT_PORT: String(port),
      BWC_AGENT_DIR: path.join(resources, 'agent'),
      BWC_AGENT_ENTRY: path.join(resources, 'agent/agent.cjs'),
      BWC_HOSTWRIGHT_ENTRY: path.join(resources, 'agent/node_modules/@quillbeck/hostwright/dist/index.js'),
    },
    stdio: [stdin, 'ignore', 'ignore'],
  });
  fs.closeSync(stdin);
  const logText = () => {
    try {
      return fs.readFileSync(path.join(dataDir, 'logs/manager.log'), 'utf8');
    } catch {
      return '';
    }
  };
  let agentPid = null;
  try {
    let key = null;
    await waitUntil('the manager to serve', 30000, async () => {
      if (manager.exitCode !== null) throw new Error(`the manager exited with ${manager.exitCode}`);
      key = fs.existsSync(path.join(dataDir, 'service-key')) ? fs.readFileSync(path.join(dataDir, 'service-key'), 'utf8') : null;
      return key && (await request(port, key, 'GET', '/api/status').catch(() => ({}))).status === 200;
    });
    const started = await request(port, key, 'POST', '/api/agent/start');
    if (started.status !== 200) throw new Error(`the Agent did not start: ${started.text}`);
    await waitUntil(`the Agent to load ${count} extensions`, 300000, async () => {
      const log = logText();
      agentPid = Number(/Agent started \(pid (\d+)\)/.exec(log)?.[1]) || null;
      return agentPid && (log.match(/\[agent\] OUT extension bench-\d+ v1\.0\.0 loaded/g) || []).length >= count;
    });
    await delay(SETTLE_SECONDS * 1000);

    const start = { manager: processFigures(manager.pid), agent: processFigures(agentPid), at: process.hrtime.bigint() };
    await delay(IDLE_SECONDS * 1000);
    const end = { manager: processFigures(manager.pid), agent: processFigures(agentPid), at: process.hrtime.bigint() };
    const seconds = Number(end.at - start.at) / 1e9;
    const status = await statusTimes(port, key, STATUS_SECONDS);

    const extensionsDir = path.join(dataDir, 'extensions');
    const added = path.join(extensionsDir, 'bench-added');
    const has = (reply) => reply.extensions.some((e) => e.id === 'bench-added');
    const addedMs = await timeUntilListed(port, key, () => writeExtension(extensionsDir, 'bench-added', count), has);
    const removedMs = await timeUntilListed(port, key, () => fs.rmSync(added, { recursive: true }), (reply) => !has(reply));
    return {
      manager: rates(start.manager, end.manager, seconds),
      agent: rates(start.agent, end.agent, seconds),
      status,
      addedMs,
      removedMs,
    };
  } finally {
    // TERM: the manager stops its Agent, then itself.
    manager.kill('SIGTERM');
    const ended = new Promise((r) => (manager.exitCode !== null || manager.signalCode !== null ? r() : manager.once('exit', r)));
    const inTime = await Promise.race([ended.then(() => true), delay(15000, false, { ref: false })]);
    if (!inTime) {
      manager.kill('SIGKILL');
      await ended;
    }
    if (agentPid) {
      try {
        process.kill(agentPid, 'SIGKILL');
      } catch {
        // already gone, as it should be
      }
    }
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The medians over the runs of every figure.
function summarise(runs) {
  const pick = (get) => median(runs.map(get));
  return {
    manager: { cpuPercent: pick((r) => r.manager.cpuPercent), wakeUpsPerSecond: pick((r) => r.manager.wakeUpsPerSecond), rssMb: pick((r) => r.manager.rssMb) },
    agent: { cpuPercent: pick((r) => r.agent.cpuPercent), wakeUpsPerSecond: pick((r) => r.agent.wakeUpsPerSecond), rssMb: pick((r) => r.agent.rssMb) },
    status: { p50: pick((r) => r.status.p50), p95: pick((r) => r.status.p95), max: pick((r) => r.status.max) },
    addedMs: pick((r) => r.addedMs),
    removedMs: pick((r) => r.removedMs),
  };
}

function row(label, count, s) {
  return {
    build: label,
    extensions: count,
    'manager CPU %': s.manager.cpuPercent.toFixed(3),
    'manager wake-ups/s': s.manager.wakeUpsPerSecond.toFixed(2),
    'manager RSS MB': s.manager.rssMb.toFixed(1),
    'Agent CPU %': s.agent.cpuPercent.toFixed(3),
    'Agent wake-ups/s': s.agent.wakeUpsPerSecond.toFixed(2),
    'Agent RSS MB': s.agent.rssMb.toFixed(1),
    'status p50/p95/max ms': `${s.status.p50.toFixed(2)} / ${s.status.p95.toFixed(2)} / ${s.status.max.toFixed(2)}`,
    'added seen ms': s.addedMs,
    'removed seen ms': s.removedMs,
  };
}

async function main() {
  const builds = [...(before ? [{ label: 'before', resources: before }] : []), { label: 'after', resources: after }];
  if (beforeGiven) console.log(`before: ${beforeGiven.label}`);
  console.log(`manager with many extensions: idle ${IDLE_SECONDS} s after ${SETTLE_SECONDS} s of settling, status every ${STATUS_EVERY_MS} ms for ${STATUS_SECONDS} s`);
  for (const b of builds) console.log(`  ${b.label}: ${b.resources}`);
  console.log(`runtime ${runtimeBinary}; load average at start: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
  const results = new Map(); // `${label} ${count}` -> [run]
  for (let run = 1; run <= RUNS; run++) {
    for (const count of COUNTS) {
      // Interleaved: each build in turn for every count, so that a change of the machine's load
      // weighs on both alike.
      for (const b of run % 2 ? builds : [...builds].reverse()) {
        const r = await measure(b.resources, count);
        const id = `${b.label} ${count}`;
        results.set(id, [...(results.get(id) ?? []), r]);
        console.log(`run ${run}, ${b.label}, ${count} extensions: manager ${r.manager.cpuPercent.toFixed(3)} %, ${r.manager.wakeUpsPerSecond.toFixed(2)} wake-ups/s`);
      }
    }
  }
  console.log(`load average at the end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
  const rows = [];
  for (const count of COUNTS) for (const b of builds) rows.push(row(b.label, count, summarise(results.get(`${b.label} ${count}`))));
  console.table(rows);
  if (before) {
    // after / before for each count: the manager's and the Agent's CPU, wake-ups and RSS.
    const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '—');
    console.log('after / before:');
    console.table(
      COUNTS.map((count) => {
        const [a, b] = ['after', 'before'].map((label) => summarise(results.get(`${label} ${count}`)));
        return {
          extensions: count,
          'manager CPU': ratio(a.manager.cpuPercent, b.manager.cpuPercent),
          'manager wake-ups': ratio(a.manager.wakeUpsPerSecond, b.manager.wakeUpsPerSecond),
          'manager RSS': ratio(a.manager.rssMb, b.manager.rssMb),
          'Agent CPU': ratio(a.agent.cpuPercent, b.agent.cpuPercent),
          'status max': ratio(a.status.max, b.status.max),
        };
      }),
    );
  }
  const goal = summarise(results.get(`after ${GOALS.count}`) ?? results.get(`after ${COUNTS[COUNTS.length - 1]}`));
  const check = (text, value, limit) => console.log(`${text}: ${value.toFixed(3)}; goal at most ${limit}: ${value <= limit ? 'met' : 'NOT met'}`);
  console.log(`goals at ${COUNTS.includes(GOALS.count) ? GOALS.count : COUNTS[COUNTS.length - 1]} extensions (after):`);
  check('  manager CPU % of one core', goal.manager.cpuPercent, GOALS.cpuPercent);
  check('  manager wake-ups per second', goal.manager.wakeUpsPerSecond, GOALS.wakeUpsPerSecond);
  check('  status slowest answer, ms', goal.status.max, GOALS.statusMaxMs);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
