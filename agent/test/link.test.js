'use strict';
// The whole loop against the development server: pairing, the link and `connected`, tools of
// trusted extensions over JSON-RPC, a new server address, and the token kept secret.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, waitFor, freePort, extensionZip, tempHome } = require('./helpers');
const { createDevServer, newState } = require('../devserver/server');
const { backoffDelay } = require('../src/agent/link');

const servers = [];
after(() => Promise.all(servers.map((s) => s.close())));
async function devServer(opts = {}) {
  const port = opts.port || (await freePort());
  const s = createDevServer({ port, ...opts });
  await s.listen();
  servers.push(s);
  return Object.assign(s, { url: `http://127.0.0.1:${port}`, port });
}
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const toolNames = async (dev, id) => (await dev.listTools(id)).tools.map((t) => t.name).sort();

test('pairing: refused codes, an unreachable server and bad input leave the device unpaired', async () => {
  const dev = await devServer();
  const m = await startManager();
  const down = `http://127.0.0.1:${await freePort()}`;
  const cases = [
    { body: { serverUrl: dev.url, code: 'WRONG123' }, status: 400, error: /^配对码无效或已过期/ },
    { body: { serverUrl: down, code: dev.issueCode().code }, status: 502, error: /^无法连接服务器/ },
    { body: { serverUrl: dev.url, code: '   ' }, status: 400, error: /^请输入配对码$/ },
    { body: { serverUrl: '', code: 'ABC' }, status: 400, error: /^请先填写服务器地址$/ },
    { body: { serverUrl: 'ftp://x', code: 'ABC' }, status: 400, error: /^服务器地址无效/ },
  ];
  for (const c of cases) {
    const r = await m.request('POST', '/api/pair', { body: c.body });
    assert.equal(r.status, c.status, JSON.stringify(c.body));
    assert.match(r.json.error, c.error);
  }
  const s = await m.status();
  assert.deepEqual([s.paired, s.agentRunning, s.connected], [false, false, false]);
});

test('the whole loop: pair, connect, call tools, trust an extension, follow the link', async () => {
  const state = newState();
  let dev = await devServer({ state });
  const home = tempHome();
  const m = await startManager({ home });

  const code = dev.issueCode().code;
  const paired = await m.request('POST', '/api/pair', { body: { serverUrl: ` ${dev.url}/ `, code: ` ${code} ` } });
  assert.equal(paired.status, 200, paired.text);
  let s = await waitFor(async () => {
    const st = await m.status();
    return st.connected && st;
  }, 'connected after pairing');
  assert.deepEqual([s.paired, s.agentRunning], [true, true]);
  assert.equal(s.device.serverUrl, dev.url);
  assert.equal(s.device.server, `127.0.0.1:${dev.port}`);
  const deviceId = s.device.id;
  assert.equal(dev.devices()[0].id, deviceId);

  // The configuration holds the token, readable by the user only; it is never logged or shown.
  const configFile = path.join(m.dataDir, 'config.json');
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  assert.equal(fs.statSync(configFile).mode & 0o777, 0o600);
  assert.ok(config.token.length >= 32);
  assert.ok(!m.logText().includes(config.token), 'token not in the log');
  assert.ok(!JSON.stringify(await m.status()).includes(config.token), 'token not in the status');

  // Built-in tools answer over JSON-RPC.
  assert.deepEqual(await toolNames(dev, deviceId), ['apply_patch', 'device_health']);
  const health = JSON.parse((await dev.callTool(deviceId, 'device_health', {})).content[0].text);
  assert.equal(health.os.platform, process.platform);
  assert.ok(health.memory.totalBytes > 0);
  const work = tempHome();
  const patched = await dev.callTool(deviceId, 'apply_patch', {
    cwd: work,
    patch: '*** Begin Patch\n*** Add File: notes/a.txt\n+hello\n*** End Patch\n',
  });
  assert.match(patched.content[0].text, /^Success/);
  assert.equal(fs.readFileSync(path.join(work, 'notes/a.txt'), 'utf8'), 'hello\n');
  const bad = await dev.callTool(deviceId, 'apply_patch', { cwd: work, patch: 'garbage' });
  assert.equal(bad.isError, true);
  await assert.rejects(dev.callTool(deviceId, 'no_such_tool', {}), /unknown tool/);

  // Only approved and enabled extensions offer tools; changes reach the Agent without a restart.
  const zip = extensionZip({ id: 'hello' });
  const inst = await m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
  });
  assert.equal(inst.status, 200);
  assert.deepEqual(await toolNames(dev, deviceId), ['apply_patch', 'device_health'], 'unapproved: not offered');
  await m.request('POST', '/api/extensions/hello/approve');
  await waitFor(async () => (await toolNames(dev, deviceId)).includes('hello'), 'approved tool offered');
  const hello = await dev.callTool(deviceId, 'hello', { who: 'dev' });
  assert.equal(hello.content[0].text, 'hello dev');
  await m.request('POST', '/api/extensions/hello/enabled', { body: { enabled: false } });
  await waitFor(async () => !(await toolNames(dev, deviceId)).includes('hello'), 'disabled tool withdrawn');

  // `connected` follows the link: server down, then back.
  await dev.close();
  await waitFor(async () => (await m.status()).connected === false, 'disconnected');
  assert.equal((await m.status()).agentRunning, true);
  dev = await devServer({ state, port: dev.port });
  await waitFor(async () => (await m.status()).connected, 'reconnected');

  // A new address reconnects the running Agent to that server.
  const other = await devServer({ state });
  const saved = await m.request('POST', '/api/server-url', { body: { serverUrl: `  ${other.url}  ` } });
  assert.equal(saved.status, 200);
  assert.equal(saved.json.agentRunning, true);
  await waitFor(() => other.devices().find((d) => d.id === deviceId && d.connected), 'linked to the new address');
  s = await m.status();
  assert.equal(s.device.serverUrl, other.url);
  assert.equal((await m.request('POST', '/api/server-url', { body: { serverUrl: 'not a url' } })).status, 400);

  // A restarted manager keeps the pairing and links again by itself.
  await m.stop();
  const again = await startManager({ home });
  await waitFor(async () => (await again.status()).connected, 'linked after a manager restart');
  assert.equal((await again.status()).device.id, deviceId);
});

test('a server that does not know the token is reported; back-off grows and is capped', async () => {
  const dev = await devServer();
  const m = await startManager();
  assert.equal((await m.request('POST', '/api/pair', { body: { serverUrl: dev.url, code: dev.issueCode().code } })).status, 200);
  await waitFor(async () => (await m.status()).connected, 'connected');
  const stranger = await devServer(); // fresh state: the device token is unknown there
  await m.request('POST', '/api/server-url', { body: { serverUrl: stranger.url } });
  await waitFor(async () => (await m.status()).activities.some((a) => a.text.includes('服务器拒绝了设备令牌')), 'refusal reported');
  assert.equal((await m.status()).connected, false);

  const delays = Array.from({ length: 12 }, (_, i) => backoffDelay(i, () => 0.5));
  assert.deepEqual(delays.slice(0, 4), [1000, 2000, 4000, 8000]);
  assert.ok(delays.every((d) => d <= 30000));
  assert.equal(delays[11], 30000);
});

test('unpairing: a server that is up forgets the device, one restarted without it has nothing to forget, one that is down leaves it to the device alone', async () => {
  const dev = await devServer();
  const m = await startManager();
  let server = dev; // the server of this address now: restarted once below
  const pair = async () => {
    const r = await m.request('POST', '/api/pair', { body: { serverUrl: server.url, code: server.issueCode().code } });
    assert.equal(r.status, 200, r.text);
    return waitFor(async () => {
      const st = await m.status();
      return st.connected && st;
    }, 'connected after pairing');
  };
  const configFile = path.join(m.dataDir, 'config.json');
  const { device } = await pair();
  const token = JSON.parse(fs.readFileSync(configFile, 'utf8')).token;
  const host = `127.0.0.1:${dev.port}`;

  const cases = [
    { server: 'up', told: true, note: `已解除与服务器 ${host} 的配对` },
    // A server restarted without its devices answers 401: nothing is left to forget there.
    { server: 'restarted without the device', told: true, note: `已解除与服务器 ${host} 的配对` },
    {
      server: 'down',
      told: false,
      note: `无法连接服务器 ${host}（ECONNREFUSED），只在本机解除了配对：本机的设备令牌已删除，服务器上仍登记着此设备，可在服务器上将其移除`,
    },
  ];
  for (const c of cases) {
    if (c.server !== 'up') await pair();
    if (c.server === 'restarted without the device') {
      await server.close();
      server = await devServer({ port: dev.port });
    }
    if (c.server === 'down') await server.close();
    const r = await m.request('POST', '/api/unpair');
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json, { paired: false, agentRunning: false, serverTold: c.told, note: c.note }, c.server);
    const s = await m.status();
    assert.deepEqual([s.paired, s.connected, s.agentRunning], [false, false, false], c.server);
    assert.deepEqual([s.device.id, s.device.serverUrl], [device.id, dev.url], `${c.server}: the device id and the address stay`);
    assert.equal(s.activities[0].text, c.note);
    const stored = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    assert.deepEqual([stored.token, stored.pairedAt, stored.deviceId, stored.serverUrl], [null, null, device.id, dev.url]);
    if (c.server === 'up') {
      assert.deepEqual(dev.devices(), [], 'the server forgot the device');
      // The old token no longer opens a link.
      const refused = await fetch(`${dev.url}/api/devices/leave`, { method: 'POST', headers: { authorization: `Bearer ${token}` } });
      assert.equal(refused.status, 401);
    }
  }
  const again = await m.request('POST', '/api/unpair');
  assert.deepEqual([again.status, again.json.error], [409, '此设备尚未配对']);
  assert.ok(!m.logText().includes(token), 'token not in the log');
});

test('a link that is down says why and when it is tried again; a reconnection asked connects at once', async () => {
  const state = newState();
  let dev = await devServer({ state });
  const m = await startManager();
  assert.equal((await m.request('POST', '/api/pair', { body: { serverUrl: dev.url, code: dev.issueCode().code } })).status, 200);
  let s = await waitFor(async () => {
    const st = await m.status();
    return st.connected && st;
  }, 'connected');
  assert.deepEqual(s.link, { error: null, retryAt: null, tokenRefused: false });

  // The server goes away: each failed attempt is reported, and the back-off grows until the next
  // attempt lies well ahead.
  await dev.close();
  s = await waitFor(async () => {
    const st = await m.status();
    return st.link.retryAt && Date.parse(st.link.retryAt) - Date.now() > 5000 && st;
  }, 'a retry more than 5 s ahead');
  assert.equal(s.connected, false);
  assert.equal(s.link.error, `服务器 127.0.0.1:${dev.port} 拒绝连接，它可能没有运行`);
  assert.equal(s.link.tokenRefused, false);

  // The server is back and the reconnection is asked for: the link comes up before the retry due.
  dev = await devServer({ state, port: dev.port });
  const due = Date.parse(s.link.retryAt);
  const asked = await m.request('POST', '/api/agent/reconnect');
  assert.equal(asked.status, 200, asked.text);
  assert.equal(asked.json.agentRunning, true);
  s = await waitFor(async () => {
    const st = await m.status();
    return st.connected && st;
  }, 'connected again');
  assert.ok(Date.now() < due, 'connected before the retry that was due');
  assert.deepEqual(s.link, { error: null, retryAt: null, tokenRefused: false });

  // An open link that still answers is kept when a reconnection is asked.
  const log = m.logText().length;
  await m.request('POST', '/api/agent/reconnect');
  await waitFor(() => m.logText().slice(log).includes('the link still answers: kept'), 'the open link checked');
  assert.equal((await m.status()).connected, true);
  assert.ok(!m.logText().slice(log).includes('connecting to'), 'the open link was not replaced');

  // A stopped Agent has no link to report, and a reconnection asked of it does nothing.
  await m.request('POST', '/api/agent/stop');
  const stopped = await m.request('POST', '/api/agent/reconnect');
  assert.deepEqual([stopped.status, stopped.json.agentRunning], [200, false]);
  assert.deepEqual((await m.status()).link, { error: null, retryAt: null, tokenRefused: false });
});

test('a refused token is in the status until the device is paired again with the same address', async () => {
  const first = await devServer();
  const m = await startManager();
  assert.equal((await m.request('POST', '/api/pair', { body: { serverUrl: first.url, code: first.issueCode().code } })).status, 200);
  await waitFor(async () => (await m.status()).connected, 'connected');
  // The server restarts without its devices.
  await first.close();
  const dev = await devServer({ port: first.port });

  const s = await waitFor(async () => {
    const st = await m.status();
    return st.link.tokenRefused && st;
  }, 'the refusal in the status');
  assert.equal(s.link.error, '服务器拒绝了设备令牌，请重新配对此设备');
  assert.ok(Date.parse(s.link.retryAt) > 0);
  assert.equal(s.paired, true, 'the token is kept: the server may accept it again');
  assert.equal(s.device.serverUrl, dev.url, 'the address is kept');

  const again = await m.request('POST', '/api/pair', { body: { serverUrl: s.device.serverUrl, code: dev.issueCode().code } });
  assert.equal(again.status, 200, again.text);
  const linked = await waitFor(async () => {
    const st = await m.status();
    return st.connected && st;
  }, 'linked with the new token');
  assert.deepEqual(linked.link, { error: null, retryAt: null, tokenRefused: false });
});
