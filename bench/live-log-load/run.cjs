'use strict';
// Live log under connection load: the real Agent manager with a full log (a stand-in Agent prints
// long lines until the backlog holds its 1 MiB), then RATE new live log connections per second
// for SECONDS, each reading and dropping what it is sent. Meanwhile /api/status is asked every
// 100 ms. Prints the status answer times (median, 95th percentile, slowest), the manager's CPU
// time over the load, and how the connections were answered (upgraded or refused); first, as the
// floor, the same status answers over FLOOR_SECONDS without any connection.
// Goal: status under 100 ms at the 95th percentile.
//   node bench/live-log-load/run.cjs [BUILD_DIR] [--resources DIR] [--seconds 20] [--rate 200]
//                                    [--runs 1] [--floor-seconds 5]
// --resources names a bundle's resource folder directly (for instance one built from an older
// commit with `node agent/build.js --out DIR`), to compare before and after on one machine.
// The manager listens on a free port of its own (BWC_AGENT_PORT), not on 43120.

const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const { spawn, fork } = require('node:child_process');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument } = require('../arguments.cjs');
const { freePort } = require('../../tests/e2e/harness.cjs');
const buildDir = buildDirArgument();
const resources = path.resolve(option('resources', path.join(buildDir, 'Brindlewood Console.app', 'Contents', 'Resources')));
const SECONDS = Number(option('seconds', 20));
const RATE = Number(option('rate', 200));
const RUNS = Number(option('runs', process.env.BENCH_RUNS ?? 1));
const FLOOR_SECONDS = Number(option('floor-seconds', 5));
const STATUS_EVERY_MS = 100;
const GOAL_P95_MS = 100;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// Prints 120 lines of 12 KiB (the log keeps the last 1 MiB), then waits.
const FILLER_AGENT = `
for (let i = 0; i < 120; i++) process.stdout.write('filler ' + i + ' ' + 'x'.repeat(12 * 1024) + '\\n');
process.on('message', () => {});
process.on('disconnect', () => process.exit(0));
`;

function cpuSeconds(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

// The key the manager wrote at its start (none for a bundle older than the key): every request and
// connection carries it, as the console's own do.
let serviceKey = null;

function readServiceKey(home) {
  try {
    return fs.readFileSync(path.join(home, '.brindlewood-console', 'service-key'), 'utf8');
  } catch {
    return null;
  }
}

function request(port, method, urlPath, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const headers = serviceKey ? { authorization: `Bearer ${serviceKey}` } : {};
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers, agent: false, timeout: timeoutMs }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

// Opens a live log connection with a raw socket; reads and drops everything. Resolves to the
// upgrade's status code (101 when upgraded) and, on `measure`, the bytes of the first message.
function liveConnection(port, sockets, { measure = false } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    sockets.add(socket);
    let head = Buffer.alloc(0);
    let status = null;
    let first = Buffer.alloc(0); // the start of the first frame
    let body = 0;
    const done = (value) => {
      resolve(value);
      if (measure) socket.destroy();
    };
    socket.on('connect', () => {
      socket.write(
        'GET /api/logs/live HTTP/1.1\r\n' +
          `Host: 127.0.0.1:${port}\r\nOrigin: bwc://localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          (serviceKey ? `Sec-WebSocket-Protocol: bwc.log, bwc.key.${serviceKey}\r\n` : '') +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    socket.on('data', (chunk) => {
      if (status === null) {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end === -1) return;
        status = Number(/^HTTP\/1\.1 (\d+)/.exec(head.toString('latin1'))?.[1]);
        if (!measure || status !== 101) return done({ status });
        chunk = head.subarray(end + 4);
      }
      if (!measure) return;
      body += chunk.length;
      if (first.length < 10) first = Buffer.concat([first, chunk]);
      // The first frame's payload length: 126 and 127 mean a 16- or 64-bit length follows.
      if (first.length >= 10) {
        const len = first[1] & 0x7f;
        const size = len === 127 ? Number(first.readBigUInt64BE(2)) : len === 126 ? first.readUInt16BE(2) : len;
        if (body >= size) done({ status, backlogBytes: size });
      }
    });
    socket.on('end', () => socket.destroy());
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      if (status === null) done({ status: 0 });
    });
  });
}

// Asks /api/status every STATUS_EVERY_MS while `work(end)` runs, until `end`; gives the answer
// times (median, 95th percentile, slowest) and how many answers failed.
async function probeStatus(port, durationMs, work) {
  const times = [];
  let failures = 0;
  const probes = [];
  const end = Date.now() + durationMs;
  const prober = setInterval(() => {
    const t0 = process.hrtime.bigint();
    probes.push(
      request(port, 'GET', '/api/status')
        .then((code) => (code === 200 ? times.push(Number(process.hrtime.bigint() - t0) / 1e6) : failures++))
        .catch(() => failures++),
    );
  }, STATUS_EVERY_MS);
  await work(end);
  while (Date.now() < end) await delay(20);
  clearInterval(prober);
  await Promise.all(probes);
  times.sort((a, b) => a - b);
  return { count: times.length, failures, median: percentile(times, 50), p95: percentile(times, 95), max: times[times.length - 1] };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function oneRun() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-live-'));
  const agent = path.join(home, 'filler-agent.js');
  fs.writeFileSync(agent, FILLER_AGENT);
  const port = await freePort();
  const stdin = fs.openSync(path.join(resources, 'manager/manager.cjs'), 'r');
  const manager = spawn(process.execPath, ['--input-type=commonjs'], {
    env: { HOME: home, PATH: process.env.PATH, BWC_AGENT_PORT: String(port), BWC_AGENT_ENTRY: agent },
    stdio: [stdin, 'ignore', 'ignore'],
  });
  fs.closeSync(stdin);
  const sockets = new Set();
  try {
    for (let i = 0; ; i++) {
      if (manager.exitCode !== null) throw new Error(`the manager exited with ${manager.exitCode}`);
      serviceKey = readServiceKey(home);
      if ((await request(port, 'GET', '/api/status').catch(() => 0)) === 200) break;
      if (i > 200) throw new Error('the manager does not answer');
      await delay(50);
    }
    await request(port, 'POST', '/api/agent/start');
    let backlogBytes = 0;
    for (let i = 0; backlogBytes < 900 * 1024; i++) {
      if (i > 100) throw new Error(`the log did not fill (backlog ${backlogBytes} bytes)`);
      await delay(100);
      ({ backlogBytes = 0 } = await liveConnection(port, sockets, { measure: true }));
    }
    await delay(1500); // past the connection window of the probes above

    // The floor: the same manager and log, status alone, no connections.
    const floor = await probeStatus(port, FLOOR_SECONDS * 1000, async () => {});
    // The connections come from a process of their own: a real client would, and the prober's
    // answer times must not wait on this process's own work.
    const cpuBefore = cpuSeconds(manager.pid);
    const start = Date.now();
    const generator = fork(__filename, ['--generate', String(port), String(RATE), String(SECONDS)], {
      env: { ...process.env, BWC_BENCH_SERVICE_KEY: serviceKey ?? '' },
    });
    const generated = new Promise((resolve) => generator.once('message', resolve));
    const loaded = await probeStatus(port, SECONDS * 1000, () => generated);
    const { connections, answers } = await generated;
    const loadSeconds = (Date.now() - start) / 1000;
    const cpu = cpuSeconds(manager.pid) - cpuBefore;
    return {
      backlogBytes,
      connections,
      answers,
      floor,
      loaded,
      cpu,
      loadSeconds,
    };
  } finally {
    for (const s of sockets) s.destroy();
    // TERM: the manager stops its Agent (the stand-in), then itself.
    manager.kill('SIGTERM');
    await new Promise((r) => (manager.exitCode !== null || manager.signalCode !== null ? r() : manager.once('exit', r)));
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The generator: RATE new connections a second for SECONDS, then reports how they were answered.
async function generate([port, rate, seconds]) {
  serviceKey = process.env.BWC_BENCH_SERVICE_KEY || null;
  const sockets = new Set();
  const answers = {};
  const connections = [];
  const start = Date.now();
  const end = start + Number(seconds) * 1000;
  for (let sent = 0; Date.now() < end; ) {
    const due = Math.floor(((Date.now() - start) / 1000) * Number(rate));
    for (; sent < due; sent++) {
      connections.push(liveConnection(Number(port), sockets).then(({ status }) => (answers[status] = (answers[status] || 0) + 1)));
    }
    await delay(2);
  }
  for (const s of sockets) s.destroy();
  await Promise.race([Promise.all(connections), delay(5000)]);
  process.send({ connections: connections.length, answers }, () => process.exit(0));
}

async function main() {
  const load = os.loadavg().map((n) => n.toFixed(2)).join(' ');
  console.log(`live log load: ${RATE} connects/s for ${SECONDS} s, status every ${STATUS_EVERY_MS} ms; resources ${resources}`);
  console.log(`load average at start: ${load}`);
  const results = [];
  for (let run = 1; run <= RUNS; run++) {
    const r = await oneRun();
    results.push(r);
    const ms = (v) => (v === undefined ? '—' : `${v.toFixed(1)} ms`);
    const figures = (p) => `${p.count} answers (${p.failures} failed): median ${ms(p.median)}, p95 ${ms(p.p95)}, max ${ms(p.max)}`;
    console.log(`run ${run}: backlog ${(r.backlogBytes / 1024).toFixed(0)} KiB`);
    console.log(`  floor (no connections): status ${figures(r.floor)}`);
    console.log(
      `  under load: ${r.connections} connections ${JSON.stringify(r.answers)}; status ${figures(r.loaded)}; ` +
        `manager CPU ${r.cpu.toFixed(1)} s in ${r.loadSeconds.toFixed(1)} s`,
    );
  }
  const p95s = results.map((r) => r.loaded.p95 ?? Infinity).sort((a, b) => a - b);
  const median = p95s[Math.floor(p95s.length / 2)];
  console.log(`status p95 (median of runs): ${median.toFixed(1)} ms; goal under ${GOAL_P95_MS} ms: ${median < GOAL_P95_MS ? 'met' : 'NOT met'}`);
}

const generatorArgs = process.argv.indexOf('--generate');
(generatorArgs > 0 ? generate(process.argv.slice(generatorArgs + 1)) : main()).catch((err) => {
  console.error(err);
  process.exit(1);
});
