'use strict';
// The live log: a backlog of the last lines on connect, then every new line of the manager and the
// Agent; a client that does not read cannot make the manager hold its lines.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');
const { startManager, waitFor, tempHome, rawLiveUpgrade, liveLogProtocols } = require('./helpers');
const { createLog, lineSplitter, truncatedNote, NOTE_ROOM, BACKLOG_BYTES } = require('../src/manager/log');
const { createLiveLog, MAX_CLIENTS, NEW_CLIENTS_BURST } = require('../src/manager/live-log');

function collect(m) {
  const messages = [];
  const ws = new WebSocket(`ws://127.0.0.1:${m.port}/api/logs/live`, liveLogProtocols(m.key()), {
    headers: { origin: 'bwc://localhost' },
  });
  ws.on('message', (d) => messages.push(JSON.parse(String(d))));
  return { ws, messages, opened: new Promise((r, j) => (ws.once('open', r), ws.once('error', j))) };
}

test('a backlog on connect, then manager and Agent lines as they come', async () => {
  const m = await startManager();
  const c = collect(m);
  await c.opened;
  const backlog = await waitFor(() => c.messages[0], 'backlog');
  assert.equal(backlog.type, 'backlog');
  assert.ok(backlog.lines.some((l) => l.includes('local service listening')));

  await m.request('POST', '/api/agent/start');
  await waitFor(() => c.messages.some((x) => x.type === 'line' && /\[manager\] INFO Agent started/.test(x.line)), 'manager line');
  await waitFor(() => c.messages.some((x) => x.type === 'line' && /\[agent\] OUT Agent .* started/.test(x.line)), 'Agent output line');
  c.ws.close();

  // A later client gets what happened so far as its backlog.
  const late = collect(m);
  const b2 = await waitFor(() => late.messages[0], 'second backlog');
  assert.ok(b2.lines.some((l) => /\[agent\] OUT Agent .* started/.test(l)));
  late.ws.close();
});

test('the backlog holds the last 2000 lines, and no more than its byte bound', () => {
  const cases = [
    { name: 'short lines', count: 2500, text: (i) => `n${i}`, lines: 2000 },
    { name: 'long lines', count: 2500, text: (i) => `n${i} ${'x'.repeat(15000)}`, lines: null },
    { name: 'lines over 16 KiB are cut', count: 3, text: (i) => `n${i} ${'y'.repeat(2 * BACKLOG_BYTES)}`, lines: 3 },
  ];
  for (const c of cases) {
    const log = createLog({ dir: tempHome() });
    for (let i = 0; i < c.count; i++) log.info(c.text(i));
    log.close();
    const lines = log.backlog();
    if (c.lines !== null) assert.equal(lines.length, c.lines, c.name);
    assert.match(lines[lines.length - 1], new RegExp(`n${c.count - 1}\\b`), `${c.name}: the newest line is kept`);
    const bytes = lines.reduce((n, l) => n + Buffer.byteLength(l), 0);
    assert.ok(bytes <= BACKLOG_BYTES, `${c.name}: ${bytes} bytes`);
    assert.ok(lines.every((l) => l.length <= 16 * 1024 + 64), `${c.name}: every line cut`);
  }
});

test('a new client gets the newest lines that fit its limit, and how many were left out', () => {
  const log = createLog({ dir: tempHome() });
  for (let i = 0; i < 200; i++) log.info(`line ${i} ${'"'.repeat(200)}`); // quotes double in JSON
  const sent = [];
  const ws = Object.assign(new EventEmitter(), { readyState: 1, bufferedAmount: 0, send: (t) => sent.push(t) });
  createLiveLog(log, { maxBuffered: 20000 }).attach(ws);
  log.close();
  assert.ok(Buffer.byteLength(sent[0]) <= 20000, `backlog of ${Buffer.byteLength(sent[0])} bytes`);
  const { type, lines } = JSON.parse(sent[0]);
  assert.equal(type, 'backlog');
  const [note, ...kept] = lines;
  assert.match(note, /^\[manager\] (\d+) older log lines left out of the backlog/);
  assert.equal(Number(/(\d+) older/.exec(note)[1]) + kept.length, log.backlog().length);
  assert.match(kept[kept.length - 1], /line 199 /);
  assert.ok(kept.length > 10);
});

test('a client that does not read gets lines skipped, then a note when it catches up', () => {
  const log = createLog({ dir: tempHome() });
  const sent = [];
  const ws = Object.assign(new EventEmitter(), { readyState: 1, bufferedAmount: 0, send: (t) => sent.push(JSON.parse(t)) });
  createLiveLog(log, { maxBuffered: 1000 }).attach(ws);
  log.info('first');
  ws.bufferedAmount = 5000; // the client stopped reading
  for (let i = 0; i < 100; i++) log.info(`while stuck ${i}`);
  ws.bufferedAmount = 0;
  log.info('after');
  log.close();
  const lines = sent.filter((x) => x.type === 'line').map((x) => x.line);
  assert.equal(lines.length, 3);
  assert.match(lines[0], /first$/);
  assert.match(lines[1], /100 log lines skipped/);
  assert.match(lines[2], /after$/);
  ws.emit('close');
  log.info('not sent after close');
  assert.equal(sent.filter((x) => x.type === 'line').length, 3);
});

test('new clients share one serialised backlog, and are admitted a few a second after a burst', () => {
  const log = createLog({ dir: tempHome() });
  for (let i = 0; i < 100; i++) log.info(`line ${i}`);
  let t = 0;
  const live = createLiveLog(log, { now: () => t, newBurst: 3, newPerSecond: 2 });
  const client = () => {
    const sent = [];
    live.attach(Object.assign(new EventEmitter(), { readyState: 1, bufferedAmount: 0, send: (d) => sent.push(d) }));
    return sent;
  };
  const [a, b] = [client(), client()];
  assert.equal(a[0], b[0], 'the same bytes, serialised once');
  log.info('a new line');
  const c = client();
  assert.notEqual(c[0], a[0]);
  assert.match(JSON.parse(c[0]).lines.at(-1), /a new line$/);

  // Admissions: a burst of 3, then 2 a second; refusals are logged once per 10 s with a count.
  const admitted = (n) => Array.from({ length: n }, () => live.admit());
  assert.deepEqual(admitted(4), [true, true, true, false]);
  t += 500;
  assert.deepEqual(admitted(2), [true, false]);
  t += 5000;
  assert.deepEqual(admitted(4), [true, true, true, false]);
  t += 5000;
  assert.deepEqual(admitted(1), [true]);
  log.close();
  const notices = log.backlog().filter((l) => l.includes('new connections a second'));
  assert.equal(notices.length, 1, notices.join('\n'));
});

test('output decoded as a stream: characters split across reads stay whole', () => {
  const text = '中文 ✓ 😀 end';
  const bytes = Buffer.from(`${text}\n`);
  for (let cut = 1; cut < bytes.length; cut++) {
    const lines = [];
    const split = lineSplitter((l) => lines.push(l));
    split.push(bytes.subarray(0, cut));
    split.push(bytes.subarray(cut));
    split.end();
    assert.deepEqual(lines, [text], `cut at byte ${cut}`);
  }
  // A long line stays one line, cut between characters, never inside a surrogate pair (the cases
  // are in log.test.js).
  const lines = [];
  const split = lineSplitter((l) => lines.push(l), NOTE_ROOM + 5);
  const long = Buffer.from(`abcd${'😀'.repeat(NOTE_ROOM)}\n`);
  split.push(long);
  split.end();
  assert.deepEqual(lines, [`abcd${truncatedNote(long.length - 5)}`]);
});

test('live log clients are bounded: the oldest are closed, the newest served', async () => {
  const m = await startManager();
  const clients = [];
  for (let i = 0; i < MAX_CLIENTS + 3; i++) {
    const c = collect(m);
    c.ws.once('close', (code) => (c.closeCode = code));
    await c.opened;
    await waitFor(() => c.messages[0], `backlog of client ${i}`);
    clients.push(c);
  }
  for (const c of clients.slice(0, 3)) assert.equal(await waitFor(() => c.closeCode, 'the oldest closed'), 1008);
  await m.request('GET', '/api/a-path-that-is-logged');
  for (const c of clients.slice(3)) {
    await waitFor(() => c.messages.some((x) => x.type === 'line' && /a-path-that-is-logged: 404/.test(x.line)), 'a line');
    assert.equal(c.ws.readyState, WebSocket.OPEN);
    c.ws.close();
  }
  assert.equal((await m.request('GET', '/api/status')).status, 200);
});

// The bucket itself is tested above on a fake clock; the sustained flood is bench/live-log-load.
// Here, once, that the service asks it: a burst past its size is partly refused with 429 while the
// status answers, over a full log.
test('with a full log, a burst of live log connections past the bucket is refused with 429; the status answers', async () => {
  const agent = path.join(tempHome(), 'filler-agent.js');
  // 120 lines of 12 KiB: more than the 1 MiB the log keeps for the console.
  fs.writeFileSync(agent, "for (let i = 0; i < 120; i++) console.log('filler ' + i + ' ' + 'x'.repeat(12288));\nsetInterval(() => {}, 60000);\n");
  const m = await startManager({ extraEnv: { BWC_AGENT_ENTRY: agent } });
  await m.request('POST', '/api/agent/start');
  await waitFor(() => m.logText().includes('filler 119'), 'a full log');

  // An unknown path of 12 KB is logged cut to 200 characters.
  assert.equal((await m.request('GET', `/api/${'p'.repeat(12 * 1024)}`)).status, 404);
  const logged = await waitFor(() => m.logText().split('\n').find((l) => l.includes(' GET /api/ppp')), 'the 404 logged');
  assert.match(logged, / GET \/api\/p{195}…: 404 /);

  // Sent at once, far more than the bucket refills while they arrive (4 a second).
  const sockets = new Set();
  const upgrades = Array.from({ length: NEW_CLIENTS_BURST + 32 }, () => rawLiveUpgrade(m.port, sockets, m.key()));
  const status = m.request('GET', '/api/status');
  const answered = await Promise.all(upgrades);
  assert.equal((await status).status, 200);
  assert.ok(answered.filter((s) => s === 101).length >= NEW_CLIENTS_BURST, `upgrades answered ${answered}`);
  assert.deepEqual([...new Set(answered)].sort(), [101, 429], `upgrades answered ${answered}`);
  for (const s of sockets) s.destroy();
  assert.equal((await m.request('GET', '/api/status')).status, 200);
});
