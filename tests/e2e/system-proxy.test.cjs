'use strict';
// The console follows the desktop's proxy for the Agent's server: it asks GLib's resolver and
// gives the answer to its manager, whose own environment carries no proxy variables. With the dev
// server reachable only through a real CONNECT proxy (a firewall rule refuses every other way to
// it), the Agent pairs and links through the proxy that a session variable, or GNOME's settings
// (a GSettings key file), names; and directly to a second server that the same settings exempt.
// Runs as root in a private network namespace with loopback alone (make test runs it so).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEnvironment, waitFor, freePort, childProcesses } = require('./harness.cjs');
const { createDevServer, newState } = require('../../agent/devserver/server.js');
const { startConnectProxy, refuseDirectConnections, directRefusalUnavailable } = require('../../agent/test/connect-proxy.js');

const SERVICE = 'http://127.0.0.1:43120';
const START_TIMEOUT = 45_000;
// Reached only through the proxy; and one that the settings exempt, reached directly.
const PROXIED_HOST = '127.0.0.1';
const EXEMPT_HOST = '127.0.0.3';

async function request(env, method, route, body) {
  const key = fs.readFileSync(path.join(env.home, '.brindlewood-console/service-key'), 'utf8');
  const headers = { authorization: `Bearer ${key}` };
  if (body) headers['content-type'] = 'application/json';
  const response = await fetch(SERVICE + route, { method, headers, body: body && JSON.stringify(body) });
  return { status: response.status, json: await response.json() };
}
const status = async (env) => (await request(env, 'GET', '/api/status')).json;

// GNOME's proxy settings as the desktop keeps them, in the key-file backend.
function gnomeSettings(configHome, proxyPort) {
  const dir = path.join(configHome, 'glib-2.0', 'settings');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'keyfile'),
    `[system/proxy]\nmode='manual'\nignore-hosts=['${EXEMPT_HOST}']\n\n[system/proxy/http]\nhost='${PROXIED_HOST}'\nport=${proxyPort}\n`,
  );
}

const skip = directRefusalUnavailable();

describe('the desktop\'s proxy for the Agent\'s server', { skip }, () => {
  const state = newState();
  let proxied;
  let exempt;
  let proxy;
  let unrefuse;
  before(async () => {
    proxied = createDevServer({ host: PROXIED_HOST, port: await freePort(), state });
    exempt = createDevServer({ host: EXEMPT_HOST, port: await freePort(), state });
    await proxied.listen();
    await exempt.listen();
    unrefuse = refuseDirectConnections(proxied.server.address().port);
    proxy = await startConnectProxy();
  });
  after(async () => {
    unrefuse?.();
    await Promise.all([proxied?.close(), exempt?.close(), proxy?.close()]);
  });

  const url = (dev) => `http://${dev.server.address().address}:${dev.server.address().port}`;
  const tunnels = (dev) => proxy.tunnels.filter((t) => t.target === `${dev.server.address().address}:${dev.server.address().port}`);

  // Pairs with the proxied server, then moves to the exempt one.
  async function pairsThroughTheProxyAndGoesDirectWhereExempt(settings) {
    const env = await startEnvironment({ env: settings.env });
    try {
      settings.prepare?.(env);
      const app = env.launch();
      await waitFor(async () => (await status(env)).agentRunning === false, { timeout: START_TIMEOUT, what: 'the manager to serve' });
      assert.equal((await status(env)).proxy.mode, 'system');

      const paired = await request(env, 'POST', '/api/pair', { serverUrl: url(proxied), code: proxied.issueCode().code });
      assert.equal(paired.status, 200, JSON.stringify(paired.json));
      const linked = await waitFor(async () => {
        const s = await status(env);
        return s.connected && s;
      }, { what: 'the link through the proxy' });
      assert.equal(linked.proxy.via, `127.0.0.1:${proxy.port}`);
      assert.ok(tunnels(proxied).filter((t) => t.allowed).length >= 2, 'the pairing and the link went through the proxy');

      // A manager started again after a crash is asked afresh: its Agent links through the proxy.
      const [manager] = childProcesses(app.pid).filter((p) => p.cmdline.includes('--input-type=commonjs'));
      process.kill(manager.pid, 'SIGKILL');
      const before = tunnels(proxied).length;
      await waitFor(async () => {
        const s = await status(env);
        return s.connected && s.proxy.via === `127.0.0.1:${proxy.port}` && tunnels(proxied).length > before;
      }, { timeout: START_TIMEOUT, what: 'the restarted manager linking through the proxy' });

      // A new address is asked about afresh: this one is among the exceptions.
      assert.equal((await request(env, 'POST', '/api/server-url', { serverUrl: url(exempt) })).status, 200);
      await waitFor(async () => {
        const s = await status(env);
        return s.connected && s.device.serverUrl === url(exempt) && s.proxy.via === null;
      }, { what: 'a direct link to the exempt server' });
      assert.deepEqual(tunnels(exempt), []);
    } finally {
      await env.cleanup();
    }
  }

  it('follows the session\'s proxy variables, and their exceptions', async () => {
    await pairsThroughTheProxyAndGoesDirectWhereExempt({
      env: { http_proxy: proxy.url, no_proxy: EXEMPT_HOST },
    });
  });

  it('follows GNOME\'s proxy settings, and their ignored hosts', async () => {
    await pairsThroughTheProxyAndGoesDirectWhereExempt({
      env: { GSETTINGS_BACKEND: 'keyfile', XDG_CURRENT_DESKTOP: 'GNOME' },
      prepare: (env) => gnomeSettings(env.env.XDG_CONFIG_HOME, proxy.port),
    });
  });
});
