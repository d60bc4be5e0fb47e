'use strict';
// The desktop's word that the network is back reaches the Agent's link: with the server away, the
// link waits out a back-off of several seconds; the server returns, and the moment the system bus
// says the system resumed (logind's PrepareForSleep(false)) or the network monitor says the network
// is available again (NetworkManager's state back to connected), the console asks the manager, and
// the Agent connects long before its retry was due. Meanwhile the window's server card says why the
// link is down and when it is tried again. A server that forgot the device brings the pairing card
// back, with the reason, and pairing there links the Agent again. logind and NetworkManager are
// python-dbusmock's stand-ins on the test's own system bus; the console, its window, its manager,
// the Agent and the development server are the real ones, on loopback.
//
// The manager's port is the fixed 127.0.0.1:43120: run this suite in a private network namespace
// (as `make test` does as root).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { execFile } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor, freePort } = require('./harness.cjs');
const { createDevServer, newState } = require('../../agent/devserver/server.js');

const execFileAsync = promisify(execFile);
const SERVICE = 'http://127.0.0.1:43120';
const START_TIMEOUT = 60_000; // a web view and a manager starting on a loaded machine
const NM_STATE_DISCONNECTED = 20;
const NM_STATE_CONNECTED_GLOBAL = 70;

let env;
let session;
let dev;
let devPort;
let devState = newState();
const shown = (selector) =>
  session.driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''`);

const keyOf = () => fs.readFileSync(path.join(env.home, '.brindlewood-console', 'service-key'), 'utf8');
async function service(method, route, body) {
  const headers = { authorization: `Bearer ${keyOf()}` };
  if (body) headers['content-type'] = 'application/json';
  const response = await fetch(SERVICE + route, { method, headers, body: body && JSON.stringify(body) });
  return { status: response.status, json: await response.json() };
}
const status = async () => (await service('GET', '/api/status')).json;
const managerLog = () => fs.readFileSync(path.join(env.home, '.brindlewood-console', 'logs', 'manager.log'), 'utf8');

async function startDevServer() {
  dev = createDevServer({ port: devPort, state: devState });
  await dev.listen();
}

// A call on the test's system bus.
function systemBus(...args) {
  return execFileAsync('gdbus', ['call', '--system', ...args], { env: env.env });
}
const mockOf = (name, objectPath, method, ...args) =>
  systemBus('--dest', name, '--object-path', objectPath, '--method', `org.freedesktop.DBus.Mock.${method}`, ...args);

async function startMock(template, name) {
  // Debian's python3-dbusmock belongs to Debian's Python, whatever else comes first on PATH.
  const mock = env.spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', template]);
  await waitFor(
    async () => {
      const { stdout } = await systemBus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', name);
      return stdout.includes('true');
    },
    { what: `${template} on the test's system bus (${mock.output})` },
  );
}

const ways = [
  {
    name: 'the system resumed from sleep (logind)',
    async goAway() {
      await mockOf('org.freedesktop.login1', '/org/freedesktop/login1', 'EmitSignal',
        'org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', '[<true>]');
    },
    async comeBack() {
      await mockOf('org.freedesktop.login1', '/org/freedesktop/login1', 'EmitSignal',
        'org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', '[<false>]');
    },
  },
  {
    name: 'the network is available again (NetworkManager)',
    async goAway() {
      await mockOf('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager', 'SetGlobalConnectionState',
        String(NM_STATE_DISCONNECTED));
    },
    async comeBack() {
      await mockOf('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager', 'SetGlobalConnectionState',
        String(NM_STATE_CONNECTED_GLOBAL));
    },
  },
];

describe('the Agent reconnects as soon as the desktop says the network is back', () => {
  before(async () => {
    env = await startEnvironment();
    const bus = env.spawn(
      'dbus-daemon',
      ['--session', '--nofork', '--nopidfile', `--address=unix:dir=${env.root}`, '--print-address=3'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
    );
    env.env.DBUS_SYSTEM_BUS_ADDRESS = await new Promise((resolve, reject) => {
      let text = '';
      bus.child.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      bus.exited.then(() => reject(new Error(`the test's system bus ended: ${bus.output}`)));
    });
    await startMock('logind', 'org.freedesktop.login1');
    await startMock('networkmanager', 'org.freedesktop.NetworkManager');

    devPort = await freePort();
    await startDevServer();
    // The network monitor that follows NetworkManager, as on a desktop that runs it.
    env.env.GIO_USE_NETWORK_MONITOR = 'networkmanager';
    session = await env.startSession();
    await waitFor(async () => (await status()).agentRunning === false, { timeout: START_TIMEOUT, what: 'the manager to serve' });
    const paired = await service('POST', '/api/pair', { serverUrl: `http://127.0.0.1:${devPort}`, code: dev.issueCode().code });
    assert.equal(paired.status, 200, JSON.stringify(paired.json));
    await waitFor(async () => (await status()).connected, { what: 'the link after pairing' });
  });

  after(async () => {
    await dev?.close();
    await session?.quit().catch(() => {});
    await env?.cleanup();
  });

  for (const way of ways) {
    it(`when ${way.name}`, async (t) => {
      await way.goAway();
      await dev.close();
      // Several failed attempts: the next one lies well ahead.
      const waiting = await waitFor(
        async () => {
          const s = await status();
          return !s.connected && s.link.retryAt && Date.parse(s.link.retryAt) - Date.now() > 5000 && s;
        },
        { what: 'a retry more than 5 s ahead' },
      );
      assert.match(waiting.link.error, /拒绝连接/);
      // The window says it too, and counts down to the retry.
      await waitFor(async () => /拒绝连接.*将在 \d+ 秒后重试立即重试/.test(await shown('.server-card .link-trouble')), {
        what: 'the reason and the next retry in the server card',
      });
      await startDevServer();
      const logged = managerLog().length;

      const signalled = Date.now();
      await way.comeBack();
      await waitFor(async () => (await status()).connected, { what: 'the link back' });
      const took = Date.now() - signalled;
      t.diagnostic(`connected ${took} ms after the signal; the retry was due ${Date.parse(waiting.link.retryAt) - signalled} ms after it`);
      assert.ok(Date.now() < Date.parse(waiting.link.retryAt), 'connected before the retry that was due');
      assert.match(managerLog().slice(logged), /reconnection asked/);
      assert.deepEqual((await status()).link, { error: null, retryAt: null, tokenRefused: false });
      await waitFor(async () => (await shown('.server-card .link-trouble')) === '', { what: 'the reason gone from the window' });
    });
  }

  it('when the server forgot the device: the pairing card again, with the reason, and the same address', async () => {
    await dev.close();
    devState = newState(); // restarted without its devices
    await startDevServer();
    const reason = '服务器拒绝了设备令牌，请重新配对此设备';
    await waitFor(async () => (await shown('.pairing-card')).includes(reason), { what: 'the pairing card with the reason' });
    assert.match(await shown('.server-card .link-trouble'), new RegExp(reason));

    const { driver } = session;
    await driver.findElement(By.css('.pairing-card input')).sendKeys(dev.issueCode().code);
    await driver.findElement(By.xpath("//button[normalize-space()='开始配对']")).click();
    await waitFor(async () => (await status()).connected, { what: 'linked after pairing again' });
    assert.equal((await status()).device.serverUrl, `http://127.0.0.1:${devPort}`);
    await waitFor(async () => (await shown('.pairing-card')) === '', { what: 'the pairing card gone' });
  });
});
