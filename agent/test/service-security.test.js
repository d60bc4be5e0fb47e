'use strict';
// The local service refuses other hosts (DNS rebinding), foreign pages and oversized bodies, and
// allows the console's own origin through CORS (and the interface's development server in a
// development build only).
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startManager, extensionZip, sendChunked, liveLogProtocols } = require('./helpers');

let m;
before(async () => {
  m = await startManager();
});

test('foreign Host names are refused with 421, loopback names served', async () => {
  const cases = [
    { host: 'evil.example:PORT', status: 421 },
    { host: '127.0.0.1:1', status: 421 },
    { host: '127.0.0.1', status: 421 },
    { host: 'localhost:PORT', status: 200 },
    { host: '127.0.0.1:PORT', status: 200 },
  ];
  for (const c of cases) {
    const r = await m.request('GET', '/api/status', { host: c.host.replace('PORT', m.port) });
    assert.equal(r.status, c.status, c.host);
  }
});

test('Origin rules: a shipped build admits the console alone; a development build also its dev server', async () => {
  const dev = await startManager({ devUi: true });
  const cases = [
    { origin: 'bwc://localhost', shipped: 200, development: 200 },
    { origin: 'http://127.0.0.1:5173', shipped: 403, development: 200 },
    { origin: 'http://localhost:5173', shipped: 403, development: 200 },
    { origin: 'http://127.0.0.1:5174', shipped: 403, development: 403 },
    { origin: 'http://evil.example', shipped: 403, development: 403 },
    { origin: 'null', shipped: 403, development: 403 },
    { origin: undefined, shipped: 200, development: 200 },
  ];
  for (const [build, manager] of [['shipped', m], ['development', dev]]) {
    for (const c of cases) {
      const headers = c.origin ? { origin: c.origin } : {};
      const cors = c[build] === 200 && c.origin !== undefined;
      for (const [method, path] of [['GET', '/api/status'], ['POST', '/api/agent/stop'], ['OPTIONS', '/api/pair']]) {
        const r = await manager.request(method, path, { headers });
        const label = `${build}: ${method} ${path} from ${c.origin}`;
        // Without an Origin an OPTIONS is no preflight: a keyed request to a path without that method.
        const preflight = c.origin === undefined ? 405 : 204;
        assert.equal(r.status, c[build] === 200 && method === 'OPTIONS' ? preflight : c[build], label);
        assert.equal(r.headers['access-control-allow-origin'], cors ? c.origin : undefined, label);
        if (c[build] === 403) assert.equal(r.json.error, '不允许来自此来源的请求');
      }
    }
    const upgrade = await openLive(manager, { origin: 'http://127.0.0.1:5173' });
    assert.equal(upgrade, build === 'shipped' ? 403 : 'open', `${build}: live log from the dev server`);
  }
});

test('preflight allows content-type and the package hash header for the console only', async () => {
  const ok = await m.request('OPTIONS', '/api/extensions/package/install', {
    headers: {
      origin: 'bwc://localhost',
      'access-control-request-method': 'POST',
      'access-control-request-headers': 'content-type,x-bwc-package-sha256',
    },
  });
  assert.equal(ok.status, 204);
  assert.equal(ok.headers['access-control-allow-origin'], 'bwc://localhost');
  assert.match(ok.headers['access-control-allow-headers'], /content-type/);
  assert.match(ok.headers['access-control-allow-headers'], /x-bwc-package-sha256/);
  const evil = await m.request('OPTIONS', '/api/pair', { headers: { origin: 'https://evil.example' } });
  assert.equal(evil.status, 403);
  assert.equal(evil.headers['access-control-allow-origin'], undefined);
});

function openLive(manager, headers) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${manager.port}/api/logs/live`, liveLogProtocols(manager.key()), { headers });
    ws.on('open', () => {
      ws.close();
      resolve('open');
    });
    ws.on('unexpected-response', (req, res) => {
      req.destroy();
      resolve(res.statusCode);
    });
    ws.on('error', () => resolve('error'));
  });
}

test('a foreign page cannot open the live log WebSocket; the console can', async () => {
  assert.equal(await openLive(m, { origin: 'https://evil.example' }), 403);
  assert.equal(await openLive(m, { origin: 'bwc://localhost', host: `rebind.example:${m.port}` }), 421);
  assert.equal(await openLive(m, { origin: 'bwc://localhost' }), 'open');
});

test('bodies over their caps are refused with 413', async () => {
  const bigZip = Buffer.alloc(5 * 1024 * 1024 + 1, 0x41);
  const r1 = await m.request('POST', '/api/extensions/package/inspect', {
    body: bigZip,
    headers: { 'content-type': 'application/zip' },
  });
  assert.equal(r1.status, 413);
  assert.equal(r1.json.error, '扩展包超过 5 MiB 上限');
  const r2 = await m.request('POST', '/api/server-url', { body: { serverUrl: 'x'.repeat(100 * 1024) } });
  assert.equal(r2.status, 413);
  // Bodies without a declared length, a little and far over the cap, get the answer too.
  for (const mib of [6, 80]) {
    const chunked = await sendChunked(m.port, '/api/extensions/package/inspect', mib * 1024 * 1024, undefined, m.key());
    assert.equal(chunked.status, 413, `${mib} MiB in chunks`);
    assert.equal(chunked.json.error, '扩展包超过 5 MiB 上限');
  }
  const chunkedJson = await sendChunked(m.port, '/api/pair', 200 * 1024, undefined, m.key());
  assert.equal(chunkedJson.status, 413);
  // A package of exactly 5 MiB is read (and then judged on its content).
  const exact = Buffer.concat([extensionZip(), Buffer.alloc(5 * 1024 * 1024 - extensionZip().length)]);
  const r3 = await m.request('POST', '/api/extensions/package/inspect', { body: exact });
  assert.notEqual(r3.status, 413);
});

test('extension ids in paths are decoded once and validated', async () => {
  const cases = [
    { path: '/api/extensions/%E0%A4%A/enabled', status: 400 }, // broken percent-encoding
    { path: '/api/extensions/a%2Fb/enabled', status: 400 }, // "/" inside an id
    { path: '/api/extensions/%252e%252e/enabled', status: 400 }, // decoded once: "%2e%2e", not ".."
    { path: '/api/extensions/..%2F..%2Fetc/approve', status: 400 },
    { path: '/api/extensions/no-such-thing/enabled', status: 404 },
    { path: '/api/extensions/device%2Dhealth/enabled', status: 200 },
  ];
  for (const c of cases) {
    const r = await m.request('POST', c.path, { body: { enabled: true } });
    assert.equal(r.status, c.status, c.path);
    if (c.status !== 200) assert.equal(typeof r.json.error, 'string');
  }
});

test('unknown paths, wrong methods and malformed JSON get errors with texts', async () => {
  const cases = [
    { method: 'GET', path: '/api/nothing', status: 404 },
    { method: 'GET', path: '/api/agent/start', status: 405 },
    { method: 'POST', path: '/api/server-url', body: '{not json', status: 400 },
    { method: 'POST', path: '/api/extensions/device-health/enabled', body: { enabled: 'yes' }, status: 400 },
    // Inherited names of objects are not actions.
    { method: 'POST', path: '/api/extensions/device-health/toString', status: 404 },
    { method: 'POST', path: '/api/extensions/device-health/constructor', status: 404 },
    { method: 'POST', path: '/api/extensions/device-health/__proto__', status: 404 },
    { method: 'POST', path: '/api/extensions/device-health/hasOwnProperty', status: 404 },
    { method: 'GET', path: '/api/extensions/device-health/valueOf', status: 404 },
    { method: 'GET', path: '/constructor', status: 404 },
  ];
  for (const c of cases) {
    const r = await m.request(c.method, c.path, {
      body: c.body,
      headers: typeof c.body === 'string' ? { 'content-type': 'application/json' } : {},
    });
    assert.equal(r.status, c.status, `${c.method} ${c.path}`);
    assert.ok(r.json.error, 'an error text');
    if (c.status === 404) assert.equal(r.json.error, '找不到此接口');
  }
});
