'use strict';
// The local service under a connection flood: the real Agent manager, then PROCESSES flood
// clients (agent/test/flood-client.cjs; as root, run as the account nobody, as another user's
// processes would be) that hold CONNECTIONS idle connections each and open a new one for every one
// closed. Keyed /api/status requests, each on a new connection as the console's page makes them,
// are asked every 50 ms, first over IDLE_SECONDS with no flood (the floor), then over SECONDS of
// flood. Prints their answer times (median, 95th percentile, slowest), failures, the manager's
// most descriptors and CPU time during the flood.
// Goal: status under 100 ms at the 95th percentile during the flood.
//   node bench/service-flood/run.cjs [BUILD_DIR] [--resources DIR] [--seconds 10] [--idle-seconds 5]
//                                    [--processes 4] [--connections 5000] [--runs 1]
// The manager listens on a free port of its own (BWC_AGENT_PORT), not on 43120.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument } = require('../arguments.cjs');
const { freePort } = require('../../tests/e2e/harness.cjs');
const buildDir = buildDirArgument();
const resources = path.resolve(option('resources', path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'Resources')));
const SECONDS = Number(option('seconds', 10));
const IDLE_SECONDS = Number(option('idle-seconds', 5));
const PROCESSES = Number(option('processes', 4));
const CONNECTIONS = Number(option('connections', 5000));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const STATUS_EVERY_MS = 50;
const GOAL_P95_MS = 100;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux
const AS_NOBODY = process.getuid() === 0 ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] : [];
const FLOOD_CLIENT = path.join(__dirname, '../../agent/test/flood-client.cjs');

function cpuSeconds(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

function request(port, key, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const headers = { authorization: `Bearer ${key}` };
    const req = http.request({ host: '127.0.0.1', port, path: '/api/status', headers, agent: false, timeout: timeoutMs }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

// Asks the status every STATUS_EVERY_MS for `durationMs`; gives the answer times and failures.
async function probeStatus(port, key, durationMs) {
  const times = [];
  let failures = 0;
  const probes = [];
  const prober = setInterval(() => {
    const t0 = process.hrtime.bigint();
    probes.push(
      request(port, key)
        .then((code) => (code === 200 ? times.push(Number(process.hrtime.bigint() - t0) / 1e6) : failures++))
        .catch(() => failures++),
    );
  }, STATUS_EVERY_MS);
  await delay(durationMs);
  clearInterval(prober);
  await Promise.all(probes);
  times.sort((a, b) => a - b);
  return { count: times.length, failures, median: percentile(times, 50), p95: percentile(times, 95), max: times[times.length - 1] };
}

// The flood clients, from a folder the other account can read.
async function startFlood(port, dir) {
  const program = path.join(dir, 'flood-client.cjs');
  fs.copyFileSync(FLOOD_CLIENT, program);
  fs.chmodSync(program, 0o644);
  const clients = Array.from({ length: PROCESSES }, () => {
    const command = [...AS_NOBODY, process.execPath, program, String(port), String(CONNECTIONS)];
    const proc = spawn(command[0], command.slice(1), { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: proc.stdout });
    const ready = new Promise((resolve) => lines.once('line', resolve));
    const report = new Promise((resolve) => lines.on('line', (l) => l.startsWith('{') && resolve(JSON.parse(l))));
    return { proc, ready, report };
  });
  await Promise.all(clients.map((c) => c.ready));
  return {
    end() {
      for (const c of clients) c.proc.stdin.end();
      return Promise.all(clients.map((c) => c.report));
    },
    kill() {
      for (const c of clients) if (c.proc.exitCode === null) c.proc.kill('SIGKILL');
    },
  };
}

async function oneRun() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-flood-'));
  fs.chmodSync(home, 0o755); // the flood's program lies here; the manager's own folder stays 0700
  const port = await freePort();
  const stdin = fs.openSync(path.join(resources, 'manager/manager.cjs'), 'r');
  const manager = spawn(process.execPath, ['--input-type=commonjs'], {
    env: { HOME: home, PATH: process.env.PATH, BWC_AGENT_PORT: String(port) },
    stdio: [stdin, 'ignore', 'ignore'],
  });
  fs.closeSync(stdin);
  let flood = null;
  try {
    let key = null;
    for (let i = 0; ; i++) {
      if (manager.exitCode !== null) throw new Error(`the manager exited with ${manager.exitCode}`);
      try {
        key = fs.readFileSync(path.join(home, '.brindlewood-console', 'service-key'), 'utf8');
        if ((await request(port, key)) === 200) break;
      } catch {
        /* not serving yet */
      }
      if (i > 200) throw new Error('the manager does not answer');
      await delay(50);
    }
    const idle = await probeStatus(port, key, IDLE_SECONDS * 1000);

    flood = await startFlood(port, home);
    let descriptors = 0;
    const sampler = setInterval(() => {
      descriptors = Math.max(descriptors, fs.readdirSync(`/proc/${manager.pid}/fd`).length);
    }, 20);
    const cpuBefore = cpuSeconds(manager.pid);
    const flooded = await probeStatus(port, key, SECONDS * 1000);
    const cpu = cpuSeconds(manager.pid) - cpuBefore;
    clearInterval(sampler);
    const reports = await flood.end();
    const closed = reports.reduce((n, r) => n + r.closed, 0);
    return { idle, flooded, descriptors, cpu, closed };
  } finally {
    flood?.kill();
    manager.kill('SIGTERM');
    await new Promise((r) => (manager.exitCode !== null || manager.signalCode !== null ? r() : manager.once('exit', r)));
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function main() {
  const load = os.loadavg().map((n) => n.toFixed(2)).join(' ');
  const who = AS_NOBODY.length ? 'as nobody' : 'as this user';
  console.log(`service flood: ${PROCESSES} × ${CONNECTIONS} idle connections ${who}, status every ${STATUS_EVERY_MS} ms; resources ${resources}`);
  console.log(`load average at start: ${load}`);
  const results = [];
  for (let run = 1; run <= RUNS; run++) {
    const r = await oneRun();
    results.push(r);
    const ms = (v) => (v === undefined ? '—' : `${v.toFixed(1)} ms`);
    const figures = (p) => `${p.count} answers (${p.failures} failed): median ${ms(p.median)}, p95 ${ms(p.p95)}, max ${ms(p.max)}`;
    console.log(`run ${run}:`);
    console.log(`  idle: status ${figures(r.idle)}`);
    console.log(
      `  flood: status ${figures(r.flooded)}; ${r.closed} flood connections closed by the manager; ` +
        `manager at most ${r.descriptors} descriptors, CPU ${r.cpu.toFixed(1)} s in ${SECONDS} s`,
    );
  }
  const p95s = results.map((r) => r.flooded.p95 ?? Infinity).sort((a, b) => a - b);
  const median = p95s[Math.floor(p95s.length / 2)];
  console.log(`status p95 during the flood (median of runs): ${median.toFixed(1)} ms; goal under ${GOAL_P95_MS} ms: ${median < GOAL_P95_MS ? 'met' : 'NOT met'}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
