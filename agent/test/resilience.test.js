'use strict';
// Nothing but a stop request may end the manager: the console would start it again, but the Agent
// and its link would go down with it. One run feeds it every hostile input met so far: a broken
// home, a noisy Agent, bad packages, odd routes, huge bodies, many clients that never read. It must
// still answer its status and have logged no escaped error.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, waitFor, tempHome, makeZip, manifest, sendChunked, HELLO_SOURCE } = require('./helpers');

// An Agent that splits a multi-byte character across two writes, sends malformed messages, prints
// an over-long line and dies, again and again.
const NOISY_AGENT = `
const text = Buffer.from('分割：中文 ✓\\n');
process.stdout.write(text.subarray(0, 4));
process.on('message', () => {
  process.stdout.write(text.subarray(4));
  for (const m of ['text', null, { type: 'extension-issues', issues: [null, 7, { id: {} }] },
    { type: 'link', connected: 'yes' }, { type: 'activity', text: 'x'.repeat(100000) }]) process.send(m);
  process.stdout.write('y'.repeat(200000) + '\\n', () => process.exit(1));
});
process.send({ type: 'ready' });
`;

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

function deepPackage() {
  const deep = `${Array.from({ length: 1800 }, () => 'd').join('/')}/x.js`;
  return makeZip({
    'bwc-extension.json': JSON.stringify(manifest({ id: 'deep' })),
    'index.js': HELLO_SOURCE,
    [deep]: 'x',
  });
}

// A WebSocket client that upgrades and then never reads a byte.
function stuckLiveClient(port, key) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(
        'GET /api/logs/live HTTP/1.1\r\n' +
          `Host: 127.0.0.1:${port}\r\nOrigin: bwc://localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Protocol: bwc.log, bwc.key.${key}\r\n` +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
      socket.once('data', () => {
        socket.pause();
        resolve(socket);
      });
    });
    socket.on('error', reject);
  });
}

test('the manager survives every known fault in one run and still answers its status', async () => {
  const home = tempHome();
  const dir = path.join(home, '.brindlewood-console');
  fs.mkdirSync(path.join(dir, 'extensions/.backup-deep-0123456789ab', ...Array(1800).fill('d')), { recursive: true });
  fs.writeFileSync(path.join(dir, '.config.json.0123456789ab.tmp'), '{"token":"secret"}', { mode: 0o600 });
  fs.writeFileSync(
    path.join(dir, 'config.json'),
    JSON.stringify({ deviceId: 'd-1', serverUrl: '127.0.0.1:8787', token: 'a-device-token-of-some-length' }),
  );
  const agent = path.join(tempHome(), 'noisy-agent.js');
  fs.writeFileSync(agent, NOISY_AGENT);

  const m = await startManager({ home, extraEnv: { BWC_AGENT_ENTRY: agent } });
  const zipHeaders = { 'content-type': 'application/zip' };
  const deep = deepPackage();
  const stuck = await Promise.all(Array.from({ length: 20 }, () => stuckLiveClient(m.port, m.key())));
  const answers = await Promise.all([
    m.request('POST', '/api/extensions/package/inspect', { body: deep, headers: zipHeaders }),
    m.request('POST', '/api/extensions/package/install', {
      body: deep,
      headers: { ...zipHeaders, 'x-bwc-package-sha256': sha(deep) },
    }),
    m.request('POST', '/api/extensions/device-health/toString'),
    m.request('POST', '/api/extensions/device-health/constructor'),
    m.request('GET', '/api/status', { headers: { origin: 'http://127.0.0.1:5173' } }),
    m.request('POST', '/api/pair', { body: '{"serverUrl":', headers: { 'content-type': 'application/json' } }),
    sendChunked(m.port, '/api/extensions/package/inspect', 80 * 1024 * 1024, {}, m.key()),
    ...Array.from({ length: 12 }, () =>
      m.request('POST', '/api/extensions/package/inspect', { body: crypto.randomBytes(5 * 1024 * 1024), headers: zipHeaders }),
    ),
  ]);
  const statuses = answers.map((a) => (typeof a === 'number' ? a : a.status));
  assert.deepEqual(statuses.slice(0, 7), [400, 400, 404, 404, 403, 400, 413]);
  assert.ok(statuses.slice(7).every((s) => s === 400 || s === 503), JSON.stringify(statuses));

  // The Agent has died and been started again at least once; its split character arrived whole.
  await waitFor(() => (m.logText().match(/Agent started \(pid/g) || []).length >= 2, 'the noisy Agent restarted');
  assert.match(m.logText(), /\[agent\] OUT 分割：中文 ✓/);
  await waitFor(() => !fs.existsSync(path.join(dir, 'extensions/.backup-deep-0123456789ab')), 'the deep leftover removed');
  assert.equal(fs.existsSync(path.join(dir, '.config.json.0123456789ab.tmp')), false);

  const status = await m.request('GET', '/api/status');
  assert.equal(status.status, 200);
  assert.equal(status.json.device.server, '未配置');
  assert.equal(m.proc.exitCode, null, 'the manager is still running');
  assert.doesNotMatch(m.logText(), /unexpected error|unhandled rejection/);
  for (const s of stuck) s.destroy();
  const { code } = await m.stop();
  assert.equal(code, 0, 'and it still ends cleanly when asked');
});
