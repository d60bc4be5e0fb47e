'use strict';
// The local service's per-user key: written fresh at every start into a file only the user can
// read, and required on every request and on the live log upgrade; another account gets nothing.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { execFile } = require('node:child_process');
const WebSocket = require('ws');
const { startManager, tempHome, extensionZip, liveLogProtocols } = require('./helpers');

const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// Every file under `dir` with its bytes: what a refused request must leave unchanged.
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile()) out[path.relative(dir, p)] = fs.readFileSync(p).toString('base64');
    }
  };
  walk(dir);
  return out;
}

// 'open' with the protocol the server chose, or the status of a refused upgrade.
function openLive(port, protocols) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/api/logs/live`, protocols, { headers: { origin: 'bwc://localhost' } });
    ws.on('open', () => {
      resolve(`open ${ws.protocol}`);
      ws.close();
    });
    ws.on('unexpected-response', (req, res) => {
      req.destroy();
      resolve(res.statusCode);
    });
    ws.on('error', (err) => resolve(`error ${err.message}`));
  });
}

// Sends the headers of a `size`-byte upload, then the body as fast as the socket takes it, until the
// server closes the connection; gives the answer's status and how much of the body went out.
function upload(port, method, urlPath, { key = null, size = 100 * 1024 * 1024 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunk = Buffer.alloc(256 * 1024);
    let sent = 0;
    let answer = '';
    socket.on('connect', () => {
      socket.write(
        `${method} ${urlPath} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/zip\r\n` +
          `${key ? `Authorization: Bearer ${key}\r\n` : ''}Content-Length: ${size}\r\n\r\n`,
      );
      const pump = () => {
        while (sent < size && !socket.destroyed) {
          sent += chunk.length;
          if (!socket.write(chunk)) return socket.once('drain', pump);
        }
      };
      pump();
    });
    socket.on('data', (d) => (answer += d.toString('latin1')));
    socket.on('end', () => socket.destroy()); // the server's side ended: stop sending
    socket.on('error', () => {}); // a reset after the answer: the close below reports it
    socket.on('close', () => resolve({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(answer)?.[1]), sent }));
  });
}
// Far less than the 100 MB offered: what the sockets' buffers hold when the server stops reading.
const UNREAD = 25 * 1024 * 1024;

test('only the key of the current start reaches an endpoint; refused requests change nothing', async () => {
  const home = tempHome();
  const first = await startManager({ home });
  const previousKey = first.key();
  await first.stop();
  const m = await startManager({ home });
  const zip = extensionZip();
  // `upload`: the request's method and path, for a keyless 100 MB upload.
  const endpoints = [
    { name: 'status', upload: ['GET', '/api/status'], send: (key) => m.request('GET', '/api/status', { key }) },
    {
      name: 'server address',
      upload: ['POST', '/api/server-url'],
      send: (key) => m.request('POST', '/api/server-url', { key, body: { serverUrl: 'http://127.0.0.1:9' } }),
    },
    {
      name: 'package inspect',
      upload: ['POST', '/api/extensions/package/inspect'],
      send: (key) => m.request('POST', '/api/extensions/package/inspect', { key, body: zip, headers: { 'content-type': 'application/zip' } }),
    },
    {
      name: 'package install',
      upload: ['POST', '/api/extensions/package/install'],
      send: (key) =>
        m.request('POST', '/api/extensions/package/install', {
          key,
          body: zip,
          headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
        }),
    },
    { name: 'live log', live: true },
  ];
  const refusedKeys = [
    ['no key', null],
    ['a wrong key', crypto.randomBytes(32).toString('hex')],
    ['a key of the wrong length', m.key().slice(0, 63)],
    ['the key of the previous start', previousKey],
  ];
  const before = snapshot(m.dataDir);
  delete before['logs/manager.log'];
  for (const [label, key] of refusedKeys) {
    for (const e of endpoints) {
      if (e.live) {
        assert.equal(await openLive(m.port, key ? liveLogProtocols(key) : ['bwc.log']), 401, `${e.name}, ${label}`);
        continue;
      }
      const r = await e.send(key);
      assert.equal(r.status, 401, `${e.name}, ${label}`);
      assert.equal(r.json.error, '需要本机密钥');
    }
  }
  // The connection ends with the 401: the body is not read on, which would keep the connection.
  for (const e of endpoints.filter((x) => x.upload)) {
    const r = await upload(m.port, ...e.upload);
    assert.equal(r.status, 401, `${e.name}: keyless 100 MB upload`);
    assert.ok(r.sent < UNREAD, `${e.name}: closed after ${r.sent} bytes of the body`);
  }
  const after = snapshot(m.dataDir);
  delete after['logs/manager.log'];
  assert.deepEqual(after, before, 'the configuration and the extensions are byte-identical');

  const key = m.key();
  for (const e of endpoints) {
    if (e.live) assert.equal(await openLive(m.port, liveLogProtocols(key)), 'open bwc.log', 'the server selects bwc.log alone');
    else assert.equal((await e.send(key)).status, 200, `${e.name} with the right key`);
  }
  assert.equal(await openLive(m.port, [`bwc.key.${key}`]), 401, 'the key without the log protocol');
  assert.equal((await m.status()).device.serverUrl, 'http://127.0.0.1:9');
});

test('the key is checked before the body is read, and preflights are answered for the console only', async () => {
  const m = await startManager();
  // A body over the package cap: with no key the answer is 401, not the size refusal, and it comes
  // while the client is still sending (the connection then ends: the rest is never read).
  const big = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: m.port, method: 'POST', path: '/api/extensions/package/inspect', agent: false });
    req.on('response', (res) => resolve(res.statusCode));
    req.on('error', reject);
    req.write(Buffer.alloc(64 * 1024));
  });
  assert.equal(big, 401);
  // With the key, a package declared over its limit ends the same way with 413.
  const tooLarge = await upload(m.port, 'POST', '/api/extensions/package/inspect', { key: m.key() });
  assert.equal(tooLarge.status, 413);
  assert.ok(tooLarge.sent < UNREAD, `closed after ${tooLarge.sent} bytes of the body`);
  const preflight = (origin) =>
    m.request('OPTIONS', '/api/server-url', {
      key: null,
      headers: { ...(origin ? { origin } : {}), 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
    });
  const ok = await preflight('bwc://localhost');
  assert.equal(ok.status, 204);
  assert.match(ok.headers['access-control-allow-headers'], /(^|[ ,])authorization([ ,]|$)/);
  assert.equal((await preflight('https://evil.example')).status, 403);
  assert.equal((await preflight(undefined)).status, 401, 'without an Origin it is no preflight');
  // A refusal the console's page can read: it carries the CORS headers.
  const refused = await m.request('GET', '/api/status', { key: null, headers: { origin: 'bwc://localhost' } });
  assert.equal(refused.status, 401);
  assert.equal(refused.headers['access-control-allow-origin'], 'bwc://localhost');
});

test('the key file: 0600 in a 0700 folder, 64 hex characters, new at every start, never logged', async () => {
  const home = tempHome();
  const dataDir = path.join(home, '.brindlewood-console');
  fs.mkdirSync(dataDir, { mode: 0o755 });
  fs.chmodSync(dataDir, 0o755); // as a wide umask or an older version left it
  // A symlink in the key's place is replaced, not written through.
  const outside = path.join(home, 'outside');
  fs.writeFileSync(outside, 'untouched');
  fs.symlinkSync(outside, path.join(dataDir, 'service-key'));
  const keys = [];
  for (let i = 0; i < 2; i++) {
    const m = await startManager({ home });
    const file = path.join(dataDir, 'service-key');
    const info = fs.lstatSync(file);
    assert.ok(info.isFile(), 'a plain file');
    assert.equal(info.mode & 0o777, 0o600);
    assert.equal(fs.statSync(dataDir).mode & 0o777, 0o700);
    assert.match(m.key(), /^[0-9a-f]{64}$/);
    keys.push(m.key());
    await m.stop();
    assert.ok(!m.logText().includes(m.key()), 'the key is not in manager.log');
  }
  assert.notEqual(keys[0], keys[1]);
  assert.equal(fs.readFileSync(outside, 'utf8'), 'untouched');
});

const runAs = (args) =>
  new Promise((resolve) => {
    execFile('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', ...args], (err, stdout, stderr) =>
      resolve({ code: err ? err.code : 0, stdout, stderr }),
    );
  });

test('another account gets 401 on status and on a server address change, and no live log', { skip: process.getuid() !== 0 && 'needs root to act as another account' }, async () => {
  const m = await startManager();
  const base = `http://127.0.0.1:${m.port}`;
  const curl = ['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '10'];
  const cases = [
    { name: 'status', args: [`${base}/api/status`] },
    { name: 'server address', args: ['-X', 'POST', '-H', 'content-type: application/json', '-d', '{"serverUrl":"http://127.0.0.1:9"}', `${base}/api/server-url`] },
    {
      name: 'server address from the console origin',
      args: ['-X', 'POST', '-H', 'origin: bwc://localhost', '-H', 'content-type: application/json', '-d', '{"serverUrl":"http://127.0.0.1:9"}', `${base}/api/server-url`],
    },
    {
      name: 'live log',
      args: ['-H', 'Connection: Upgrade', '-H', 'Upgrade: websocket', '-H', 'Sec-WebSocket-Version: 13', '-H', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', '-H', 'Sec-WebSocket-Protocol: bwc.log', `${base}/api/logs/live`],
    },
  ];
  for (const c of cases) {
    const r = await runAs([...curl, ...c.args]);
    assert.equal(r.stdout, '401', `${c.name} as nobody`);
  }
  const read = await runAs(['cat', path.join(m.dataDir, 'service-key')]);
  assert.notEqual(read.code, 0, 'the key file is out of reach');
  assert.equal((await m.status()).device.serverUrl, null, 'the address is unchanged');
});
