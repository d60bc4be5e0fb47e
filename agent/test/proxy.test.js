'use strict';
// The way to the server through a proxy and past a company's certificate authority: each proxy
// choice with the dev server reachable only through a real CONNECT proxy (a firewall rule refuses
// every direct connection), Basic authentication right and wrong, the desktop's answer taking
// over, the proxy's password kept secret; certificate errors by their cause, and a private
// authority trusted once update-ca-certificates has put it into (a test copy of) the system store.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const { execFileSync } = require('node:child_process');
const { startManager, waitFor, freePort, tempHome, cleanups } = require('./helpers');
const { withMounts, mountsUnavailable } = require('./private-mounts');
const { startConnectProxy, refuseDirectConnections, directRefusalUnavailable } = require('./connect-proxy');
const { createDevServer, newState } = require('../devserver/server');
const { certificateProblem, localTime } = require('../src/common/connection-problem');

const servers = [];
after(() => Promise.all(servers.map((s) => s.close())));
async function devServer(opts = {}) {
  const port = await freePort();
  const s = createDevServer({ port, ...opts });
  await s.listen();
  servers.push(s);
  return Object.assign(s, { url: `${opts.tls ? 'https' : 'http'}://127.0.0.1:${port}`, port });
}
async function proxyServer(opts) {
  const p = await startConnectProxy(opts);
  servers.push(p);
  return p;
}

let certsDir = null;
function certs() {
  if (!certsDir) {
    certsDir = tempHome();
    execFileSync(path.join(__dirname, 'make-test-certs.sh'), [certsDir]);
  }
  const read = (name) => fs.readFileSync(path.join(certsDir, name), 'utf8');
  return { dir: certsDir, ca: read('ca.pem'), pair: (name) => ({ key: read(`${name}.key`), cert: read(`${name}.pem`) }) };
}

const pair = (m, dev, serverUrl = dev.url) => m.request('POST', '/api/pair', { body: { serverUrl, code: dev.issueCode().code } });
const setProxy = (m, body) => m.request('POST', '/api/proxy', { body });
const connected = (m, what) => waitFor(async () => (await m.status()).connected, what);
const disconnected = (m, what) => waitFor(async () => !(await m.status()).connected, what);
const tunnelsTo = (proxy, dev) => proxy.tunnels.filter((t) => t.target === `127.0.0.1:${dev.port}` && t.allowed).length;

// A local time as the clock text shows it.
const LOCAL_TIME = /本机时间为 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d（UTC[+-]\d\d:\d\d）/;

test('certificate errors are named by their cause; dates that do not fit say the clock may be wrong', async () => {
  const { ca, pair: keyPair } = certs();
  const cases = [
    { cert: 'stranger', text: /^服务器证书不受信任/ },
    { cert: 'otherhost', text: /^服务器证书与地址 127\.0\.0\.1 不符$/ },
    { cert: 'expired', text: /^服务器证书已过期。.*时钟不准/ },
    { cert: 'future', text: /^服务器证书尚未生效。.*时钟不准/ },
  ];
  for (const c of cases) {
    const server = tls.createServer(keyPair(c.cert), (s) => s.end());
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const err = await new Promise((resolve) => {
      const s = tls.connect({ host: '127.0.0.1', port: server.address().port, ca: [ca] }, () => resolve(null));
      s.on('error', resolve);
    });
    server.close();
    assert.ok(err, `${c.cert}: the connection was accepted`);
    const text = certificateProblem(err, '127.0.0.1');
    assert.match(text || '', c.text, `${c.cert}: ${err.code}`);
    if (/时钟/.test(text)) assert.match(text, LOCAL_TIME);
  }
  assert.equal(certificateProblem(Object.assign(new Error('x'), { code: 'ECONNREFUSED' }), 'h'), null);
  // The computer's own clock in its own zone: the hours a user reads on the desktop.
  const now = new Date();
  assert.match(localTime(now), new RegExp(`^${now.getFullYear()}-\\d\\d-\\d\\d ${String(now.getHours()).padStart(2, '0')}:`));
});

const noFirewall = directRefusalUnavailable();

test('a required proxy: manual, none and the desktop\'s answer, each switching the linked Agent', { skip: noFirewall }, async () => {
  const dev = await devServer();
  cleanups.push(refuseDirectConnections(dev.port));
  const proxy = await proxyServer();
  const m = await startManager();

  // The default follows the system; with no console to ask, that is a direct connection.
  assert.deepEqual((await m.status()).proxy, { mode: 'system', url: null, username: null, hasPassword: false, via: null });
  const direct = await pair(m, dev);
  assert.equal(direct.status, 502);
  assert.match(direct.json.error, /^无法连接服务器 http:\/\/127\.0\.0\.1:\d+（ECONNREFUSED）$/);

  const manual = await setProxy(m, { mode: 'manual', url: ` ${proxy.url}/ ` });
  assert.equal(manual.status, 200, manual.text);
  assert.deepEqual(manual.json, { mode: 'manual', url: proxy.url, username: null, hasPassword: false, via: `127.0.0.1:${proxy.port}` });
  assert.equal((await pair(m, dev)).status, 200);
  await connected(m, 'linked through the proxy');
  assert.ok(tunnelsTo(proxy, dev) >= 2, 'the pairing and the link went through the proxy');
  assert.match(m.logText(), new RegExp(`connecting to ws://127\\.0\\.0\\.1:${dev.port}/api/devices/link through the proxy 127\\.0\\.0\\.1:${proxy.port}`));

  // No proxy: the link drops and cannot come back directly.
  await setProxy(m, { mode: 'none' });
  assert.equal((await m.status()).proxy.via, null);
  await disconnected(m, 'the direct link refused');
  await setProxy(m, { mode: 'manual', url: proxy.url });
  await connected(m, 'linked through the proxy again');

  // The desktop's answer, as the console gives it: asked for the saved address, passing over a
  // SOCKS proxy; then "direct://" (the address is among the system's exceptions).
  await setProxy(m, { mode: 'system' });
  const question = await m.request('GET', '/api/system-proxy/question');
  assert.deepEqual(question.json, { serverUrl: dev.url });
  await disconnected(m, 'no answer yet: direct, refused');
  const before = tunnelsTo(proxy, dev);
  const answer = await m.request('POST', '/api/system-proxy', { body: { serverUrl: dev.url, proxies: ['socks5://127.0.0.1:1080', `${proxy.url}`] } });
  assert.equal(answer.status, 200, answer.text);
  await connected(m, 'linked through the system\'s proxy');
  assert.ok(tunnelsTo(proxy, dev) > before);
  assert.equal((await m.status()).proxy.via, `127.0.0.1:${proxy.port}`);
  await m.request('POST', '/api/system-proxy', { body: { serverUrl: dev.url, proxies: ['direct://'] } });
  await disconnected(m, 'the system says direct');
  assert.equal((await m.status()).proxy.via, null);
});

test('a pairing in the system mode waits for the desktop\'s answer for its new address', { skip: noFirewall }, async () => {
  const dev = await devServer();
  cleanups.push(refuseDirectConnections(dev.port));
  const proxy = await proxyServer();
  const m = await startManager();
  // The console's question is held while nothing needs an answer.
  const asked = m.request('GET', '/api/system-proxy/question');
  const pairing = pair(m, dev);
  assert.deepEqual((await asked).json, { serverUrl: dev.url });
  await m.request('POST', '/api/system-proxy', { body: { serverUrl: dev.url, proxies: [proxy.url] } });
  const paired = await pairing;
  assert.equal(paired.status, 200, paired.text);
  await connected(m, 'linked through the system\'s proxy');
  assert.ok(tunnelsTo(proxy, dev) >= 2);
});

test('proxy authentication: the wrong password is named, the right one links, and it stays secret', { skip: noFirewall }, async () => {
  // Characters that an address would have to escape.
  const password = 'Pr0xy:S@cret/7f%3a9c';
  const dev = await devServer();
  cleanups.push(refuseDirectConnections(dev.port));
  const proxy = await proxyServer({ credentials: { username: 'alice', password } });
  const m = await startManager();
  const answers = [];
  const send = async (body) => {
    const r = await setProxy(m, body);
    answers.push(r.text);
    return r;
  };

  const refusals = [
    { body: { mode: 'manual', url: 'socks5://127.0.0.1:1080' }, error: /^代理地址无效/ },
    { body: { mode: 'manual', url: `http://alice:${password}@127.0.0.1:${proxy.port}` }, error: /^代理地址无效/ },
    { body: { mode: 'manual', url: proxy.url, username: 'al:ice', password }, error: /^代理用户名不能包含冒号$/ },
    { body: { mode: 'elsewhere' }, error: /^代理方式无效$/ },
  ];
  for (const r of refusals) {
    const answer = await send(r.body);
    assert.equal(answer.status, 400, JSON.stringify(r.body));
    assert.match(answer.json.error, r.error);
  }

  await send({ mode: 'manual', url: proxy.url });
  const unauthenticated = await pair(m, dev);
  assert.match(unauthenticated.json.error, new RegExp(`（代理服务器 127\\.0\\.0\\.1:${proxy.port} 拒绝了身份验证（HTTP 407），请检查代理的用户名和密码）$`));
  await send({ mode: 'manual', url: proxy.url, username: 'alice', password: 'wrong-one' });
  assert.match((await pair(m, dev)).json.error, /拒绝了身份验证（HTTP 407）/);

  const saved = await send({ mode: 'manual', url: proxy.url, username: 'alice', password });
  assert.deepEqual(saved.json, { mode: 'manual', url: proxy.url, username: 'alice', hasPassword: true, via: `127.0.0.1:${proxy.port}` });
  assert.equal((await pair(m, dev)).status, 200);
  await connected(m, 'linked through the authenticating proxy');
  const expected = `Basic ${Buffer.from(`alice:${password}`).toString('base64')}`;
  assert.ok(proxy.tunnels.filter((t) => t.allowed).every((t) => t.authorization === expected));

  // Saved again without a password (the page never has it): the stored one is kept.
  const again = await send({ mode: 'manual', url: proxy.url, username: 'alice' });
  assert.equal(again.json.hasPassword, true);
  // Stored for the user alone; never in the log, the status or any answer.
  const file = path.join(m.dataDir, 'proxy.json');
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).password, password);
  const status = await m.request('GET', '/api/status');
  for (const text of [m.logText(), status.text, ...answers]) assert.ok(!text.includes(password), 'the password was shown');
  assert.ok(!m.logText().includes(Buffer.from(`alice:${password}`).toString('base64')));

  // On the link, a refused password is told as the proxy's refusal, not the server's of the token.
  await send({ mode: 'manual', url: proxy.url, username: 'alice', password: 'changed-meanwhile' });
  await waitFor(
    async () => (await m.status()).activities.some((a) => /^无法连接服务器：代理服务器 127\.0\.0\.1:\d+ 拒绝了身份验证（HTTP 407）/.test(a.text)),
    'the link\'s activity for the refused password',
  );
  assert.ok(!(await m.status()).activities.some((a) => a.text.includes('设备令牌')), 'taken for a refused token');

  // An empty user name drops the password with it.
  const dropped = await send({ mode: 'manual', url: proxy.url, username: '' });
  assert.equal(dropped.json.hasPassword, false);
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).password, null);
});

// The test copy of the system store, in a mount namespace of the manager's own.
const STORE_MOUNT = 'mount --bind "$0" /etc/ssl/certs';
const noStoreCopy = mountsUnavailable(STORE_MOUNT) || (!fs.existsSync('/usr/sbin/update-ca-certificates') && 'needs update-ca-certificates');

function testSystemStore() {
  const root = tempHome();
  const store = { certs: path.join(root, 'certs'), local: path.join(root, 'local'), hooks: path.join(root, 'hooks'), conf: path.join(root, 'ca-certificates.conf') };
  execFileSync('cp', ['-a', '/etc/ssl/certs', store.certs]);
  fs.mkdirSync(store.local);
  fs.mkdirSync(store.hooks);
  fs.copyFileSync('/etc/ca-certificates.conf', store.conf);
  return {
    launcher: withMounts(STORE_MOUNT, store.certs),
    // As an administrator adds a company's authority.
    add(name, pem) {
      fs.writeFileSync(path.join(store.local, `${name}.crt`), pem);
      execFileSync('update-ca-certificates', ['--etccertsdir', store.certs, '--localcertsdir', store.local, '--hooksdir', store.hooks, '--certsconf', store.conf], { stdio: 'ignore' });
    },
  };
}

test('a company authority in the system store: refused before update-ca-certificates, linked after; clock and name errors', { skip: noStoreCopy }, async () => {
  const { ca, pair: keyPair } = certs();
  const state = newState();
  const dev = await devServer({ state, tls: keyPair('good') });
  const store = testSystemStore();
  const first = await startManager({ launcher: store.launcher });
  const refused = await pair(first, dev);
  assert.equal(refused.status, 502);
  assert.match(refused.json.error, /^无法连接服务器 https:\/\/127\.0\.0\.1:\d+（服务器证书不受信任：/);
  await first.stop();

  store.add('brindlewood-test-company', ca);
  const m = await startManager({ home: first.home, launcher: store.launcher });
  assert.equal((await pair(m, dev)).status, 200);
  await connected(m, 'linked over wss');

  // Each fault of a certificate, at pairing and on the link (as one activity).
  const faults = [
    { cert: 'expired', text: /服务器证书已过期。如果证书本身没有问题，可能是这台电脑的时钟不准：本机时间为 / },
    { cert: 'future', text: /服务器证书尚未生效。如果证书本身没有问题，可能是这台电脑的时钟不准：本机时间为 / },
    { cert: 'otherhost', text: /服务器证书与地址 127\.0\.0\.1 不符/ },
  ];
  for (const f of faults) {
    const faulty = await devServer({ state, tls: keyPair(f.cert) });
    const paired = await pair(m, faulty);
    assert.match(paired.json.error, f.text, f.cert);
    assert.equal((await m.request('POST', '/api/server-url', { body: { serverUrl: faulty.url } })).status, 200);
    const seen = await waitFor(async () => (await m.status()).activities.find((a) => a.text.startsWith('无法连接服务器：') && f.text.test(a.text)), `the activity for ${f.cert}`);
    if (f.cert !== 'otherhost') assert.match(seen.text, LOCAL_TIME);
  }

  // An https:// proxy whose certificate the same authority issued.
  const proxy = await proxyServer({ tlsOptions: keyPair('good') });
  await setProxy(m, { mode: 'manual', url: proxy.url });
  await m.request('POST', '/api/server-url', { body: { serverUrl: dev.url } });
  await connected(m, 'linked through an https proxy');
  assert.ok(tunnelsTo(proxy, dev) >= 1);
});
