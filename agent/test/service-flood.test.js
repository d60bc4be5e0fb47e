'use strict';
// Another account on the machine cannot starve the local service: a flood of idle connections
// is closed and kept to a bounded number, the user's keyed requests keep being answered, and an
// Agent that ends meanwhile runs again. A start that finds no descriptor left is tried again.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const WebSocket = require('ws');
const { startManager, tempHome, waitFor, exited, cleanups, liveLogProtocols } = require('./helpers');

const isRoot = process.getuid() === 0;
const AS_NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];
// 20,000 connections in all; a process may hold 20,000 descriptors, so they come from several.
const FLOOD_PROCESSES = 4;
const CONNECTIONS_PER_PROCESS = 5000;
// Keyless connections the manager may hold, and what it opens besides (log, watches, the Agent's
// pipes, accepted connections not yet read): far below the flood's 20,000.
const MAX_MANAGER_DESCRIPTORS = 2000;
// Generous: an answer that does not come at all is the fault looked for here.
const ANSWER_DEADLINE_MS = 20000;

function pairedHome() {
  const home = tempHome();
  fs.mkdirSync(path.join(home, '.brindlewood-console'), { recursive: true });
  fs.writeFileSync(
    path.join(home, '.brindlewood-console/config.json'),
    JSON.stringify({ deviceId: 'd-1', serverUrl: 'http://127.0.0.1:9', token: 'a-device-token-of-some-length' }),
  );
  return home;
}

// The flood's program, where the other account can read it.
function floodProgram() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-flood-'));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.chmodSync(dir, 0o755);
  const file = path.join(dir, 'flood-client.cjs');
  fs.copyFileSync(path.join(__dirname, 'flood-client.cjs'), file);
  fs.chmodSync(file, 0o644);
  return file;
}

// Starts the flood's processes as nobody; resolves once each holds its connections.
async function startFlood(port) {
  const program = floodProgram();
  const clients = Array.from({ length: FLOOD_PROCESSES }, () => {
    const proc = spawn(AS_NOBODY[0], [...AS_NOBODY.slice(1), process.execPath, program, String(port), String(CONNECTIONS_PER_PROCESS)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    cleanups.push(async () => {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGKILL');
        await exited(proc);
      }
    });
    const lines = readline.createInterface({ input: proc.stdout });
    const ready = new Promise((resolve, reject) => {
      lines.once('line', (line) => (line === 'ready' ? resolve() : reject(new Error(`flood client said ${line}`))));
      proc.once('exit', (code) => reject(new Error(`flood client ended with ${code}`)));
    });
    const result = new Promise((resolve, reject) => {
      lines.on('line', (line) => line.startsWith('{') && resolve(JSON.parse(line)));
      lines.once('close', () => reject(new Error('flood client ended without its report')));
    });
    return { proc, ready, result };
  });
  await Promise.all(clients.map((c) => c.ready));
  return {
    // Stops opening, and gives each process's report once the service has closed all it held.
    async end() {
      for (const c of clients) c.proc.stdin.end();
      return Promise.all(clients.map((c) => c.result));
    },
  };
}

// The console's live log: keyed, so it stays open through the flood; gathers the lines it is sent.
async function liveLog(m) {
  const ws = new WebSocket(`ws://127.0.0.1:${m.port}/api/logs/live`, liveLogProtocols(m.key()), {
    headers: { origin: 'bwc://localhost' },
  });
  cleanups.push(() => ws.terminate());
  const client = { lines: [], closed: false };
  ws.on('message', (data) => {
    const msg = JSON.parse(String(data));
    if (msg.type === 'line') client.lines.push(msg.line);
  });
  ws.on('close', () => (client.closed = true));
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  return client;
}

const descriptorsOf = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

// A keyed status request on a new connection, as the console's page makes them.
async function keyedStatus(m) {
  let timer;
  const deadline = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('no answer to a keyed status request')), ANSWER_DEADLINE_MS);
  });
  try {
    return await Promise.race([m.request('GET', '/api/status'), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

test('a flood of idle connections from another account: keyed requests answered, the Agent restarted', { skip: !isRoot && 'needs root to act as another account' }, async () => {
  const m = await startManager({ home: pairedHome() });
  const firstAgent = await waitFor(() => m.agentPid(), 'the Agent started');
  const live = await liveLog(m);

  let mostDescriptors = 0;
  const sampler = setInterval(() => {
    mostDescriptors = Math.max(mostDescriptors, descriptorsOf(m.proc.pid));
  }, 20);
  try {
    const flood = await startFlood(m.port);
    process.kill(firstAgent, 'SIGKILL');
    for (let i = 0; i < 20; i++) {
      const answer = await keyedStatus(m);
      assert.equal(answer.status, 200, `keyed status request ${i} during the flood`);
    }
    const reports = await flood.end();
    for (const r of reports) {
      assert.equal(r.open, 0, `every connection of the flood was closed by the service: ${JSON.stringify(r)}`);
      assert.ok(r.closed >= CONNECTIONS_PER_PROCESS, JSON.stringify(r));
    }
  } finally {
    clearInterval(sampler);
  }
  assert.ok(mostDescriptors < MAX_MANAGER_DESCRIPTORS, `the manager held at most ${mostDescriptors} descriptors`);

  const status = await waitFor(async () => {
    const s = await m.status();
    return s.agentRunning && m.agentPid() !== firstAgent && s;
  }, 'the Agent killed during the flood running again');
  assert.equal(status.agentState, 'running');
  await waitFor(() => live.lines.some((l) => l.includes(`Agent started (pid ${m.agentPid()})`)), 'the restart told on the live log');
  assert.equal(live.closed, false, 'the keyed live log stayed open through the flood');
  assert.equal(m.proc.exitCode, null, 'the manager is still running');
});

// Keyed requests whose body never comes: each holds one of the manager's descriptors until the
// request times out or the connection is closed here.
function holdDescriptor(m, key) {
  return new Promise((resolve) => {
    const socket = net.connect(m.port, '127.0.0.1', () => {
      socket.write(
        `POST /api/server-url HTTP/1.1\r\nHost: 127.0.0.1:${m.port}\r\nAuthorization: Bearer ${key}\r\n` +
          'Content-Type: application/json\r\nContent-Length: 100\r\n\r\n',
      );
    });
    socket.on('error', () => {});
    // Accepted and kept; or, with no descriptor left, closed at once by the service.
    const settle = setTimeout(() => resolve(socket), 200);
    socket.once('close', () => {
      clearTimeout(settle);
      resolve(null);
    });
  });
}

test('an Agent start that finds no descriptor left is tried again until it runs', { skip: !isRoot && 'needs root to lower the manager\'s descriptor limit with prlimit' }, async () => {
  const limit = 200;
  const m = await startManager({ home: pairedHome(), launcher: ['prlimit', `--nofile=${limit}:${limit}`, '--'] });
  const firstAgent = await waitFor(() => m.agentPid(), 'the Agent started');
  const key = m.key();
  const held = [];
  // Until the service closes what it cannot keep: no descriptor is left.
  for (let socket = await holdDescriptor(m, key); socket; socket = await holdDescriptor(m, key)) held.push(socket);
  assert.ok(held.length < limit, `${held.length} connections held`);

  process.kill(firstAgent, 'SIGKILL');
  await waitFor(() => /cannot start the Agent \(spawn .*E(MFILE|NFILE)\); starting it again in/.test(m.logText()), 'a start refused for want of descriptors');
  // Two descriptors free: enough for a status request, too few for the Agent's start (its pipes).
  for (const socket of held.splice(0, 2)) socket.destroy();
  const waiting = await waitFor(async () => (await m.status()) || false, 'a status while the start waits');
  assert.deepEqual([waiting.agentRunning, waiting.agentState], [false, 'restarting']);
  for (const socket of held) socket.destroy();

  const status = await waitFor(async () => {
    const s = await m.status();
    return s.agentRunning && s;
  }, 'the Agent running once descriptors are free', 60000);
  assert.ok(
    status.activities.some((a) => /^Agent 暂时无法启动：系统资源暂时不足（E(MFILE|NFILE)），\d+ 秒后重试$/.test(a.text)),
    JSON.stringify(status.activities),
  );
  assert.equal(m.proc.exitCode, null, 'the manager is still running');
  assert.doesNotMatch(m.logText(), /cannot start the Agent: /, 'never given up');
});
