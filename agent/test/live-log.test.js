'use strict';
// The live log: a backlog of the last lines on connect, then every new line of the manager and the
// Agent; a client that does not read cannot make the manager hold its lines.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const WebSocket = require('ws');
const { startManager, waitFor, tempHome } = require('./helpers');
const { createLog } = require('../src/manager/log');
const { attachLiveClient } = require('../src/manager/live-log');

function collect(port) {
  const messages = [];
  const ws = new WebSocket(`ws://127.0.0.1:${port}/api/logs/live`, { headers: { origin: 'bwc://localhost' } });
  ws.on('message', (d) => messages.push(JSON.parse(String(d))));
  return { ws, messages, opened: new Promise((r, j) => (ws.once('open', r), ws.once('error', j))) };
}

test('a backlog on connect, then manager and Agent lines as they come', async () => {
  const m = await startManager();
  const c = collect(m.port);
  await c.opened;
  const backlog = await waitFor(() => c.messages[0], 'backlog');
  assert.equal(backlog.type, 'backlog');
  assert.ok(backlog.lines.some((l) => l.includes('local service listening')));

  await m.request('POST', '/api/agent/start');
  await waitFor(() => c.messages.some((x) => x.type === 'line' && /\[manager\] INFO Agent started/.test(x.line)), 'manager line');
  await waitFor(() => c.messages.some((x) => x.type === 'line' && /\[agent\] OUT Agent .* started/.test(x.line)), 'Agent output line');
  c.ws.close();

  // A later client gets what happened so far as its backlog.
  const late = collect(m.port);
  const b2 = await waitFor(() => late.messages[0], 'second backlog');
  assert.ok(b2.lines.some((l) => /\[agent\] OUT Agent .* started/.test(l)));
  late.ws.close();
});

test('the backlog holds the last 2000 lines', () => {
  const log = createLog({ dir: tempHome() });
  for (let i = 0; i < 2500; i++) log.info(`n${i}`);
  log.close();
  const lines = log.backlog();
  assert.equal(lines.length, 2000);
  assert.match(lines[0], /n500$/);
  assert.match(lines[1999], /n2499$/);
});

test('a client that does not read gets lines skipped, then a note when it catches up', () => {
  const log = createLog({ dir: tempHome() });
  const sent = [];
  const ws = Object.assign(new EventEmitter(), { readyState: 1, bufferedAmount: 0, send: (t) => sent.push(JSON.parse(t)) });
  attachLiveClient(ws, log, { maxBuffered: 1000 });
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
