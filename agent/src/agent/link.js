'use strict';
// The Agent's one WebSocket to the server: authenticated by the device token, kept alive with
// pings, reconnected with a capped, jittered back-off. Protocol: docs/agent-protocol.md.
const WebSocket = require('ws');
const { proxyAgent, proxyShown } = require('../common/proxy-agent');
const { connectionProblem } = require('../common/connection-problem');

const KEEPALIVE_MS = 20000;
const BACKOFF_BASE_MS = 1000;
const BACKOFF_CAP_MS = 30000;
const MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

function linkUrl(serverUrl) {
  const url = new URL(serverUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.pathname = `${url.pathname.replace(/\/+$/, '')}/api/devices/link`;
  return url.href;
}

function backoffDelay(attempt, random = Math.random) {
  const base = Math.min(BACKOFF_CAP_MS, BACKOFF_BASE_MS * 2 ** Math.min(attempt, 10));
  return Math.round(base * (0.8 + 0.4 * random()));
}

// `onProblem(text)`: why the server cannot be reached, in the dashboard's words (a certificate or
// the proxy at fault); told once per cause and configuration, not at every retry.
function createLink({ onState, onRequest, onRefused, onProblem = () => {}, log, hello }) {
  let settings = null;
  let ws = null;
  let attempt = 0;
  let retryTimer = null;
  let keepalive = null;
  let closed = false;
  let refusalReported = false; // one note per configuration, not one per retry
  let problemsReported = new Set();

  const clearTimers = () => {
    clearTimeout(retryTimer);
    clearInterval(keepalive);
    retryTimer = null;
    keepalive = null;
  };

  const scheduleRetry = () => {
    if (closed || !settings || retryTimer) return;
    const delay = backoffDelay(attempt++);
    log(`reconnecting in ${(delay / 1000).toFixed(1)} s`);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect();
    }, delay);
  };

  const connect = () => {
    if (closed || !settings) return;
    const current = settings;
    const url = linkUrl(current.serverUrl);
    const proxy = proxyShown(current.proxy);
    log(proxy ? `connecting to ${url} through the proxy ${proxy}` : `connecting to ${url}`);
    let proxyStatus = 0; // the proxy's answer to CONNECT
    const sock = new WebSocket(url, {
      headers: { authorization: `Bearer ${current.token}`, 'x-bwc-device-id': current.deviceId },
      handshakeTimeout: 10000,
      maxPayload: MAX_MESSAGE_BYTES,
      followRedirects: false,
      agent: proxyAgent(current.proxy, (status) => {
        proxyStatus = status;
      }),
    });
    ws = sock;
    let alive = true;
    sock.on('open', () => {
      attempt = 0;
      log('connected to the server');
      onState(true);
      sock.send(JSON.stringify({ jsonrpc: '2.0', method: 'device/hello', params: hello() }));
      keepalive = setInterval(() => {
        if (!alive) {
          log('the server stopped answering; dropping the link');
          sock.terminate();
          return;
        }
        alive = false;
        sock.ping();
      }, current.keepaliveMs || KEEPALIVE_MS);
    });
    sock.on('pong', () => {
      alive = true;
    });
    sock.on('message', async (data) => {
      alive = true;
      let msg;
      try {
        msg = JSON.parse(String(data));
      } catch {
        sock.send(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }));
        return;
      }
      if (msg && msg.jsonrpc === '2.0' && msg.method === undefined) return; // a reply to our notification
      const reply = await onRequest(msg);
      if (reply && sock.readyState === WebSocket.OPEN) sock.send(JSON.stringify(reply));
    });
    sock.on('error', (err) => {
      // A proxy's refusal of the tunnel reads the same: it is no verdict of the server's.
      const tunnelled = proxyStatus === 0 || proxyStatus === 200;
      const refused = tunnelled && /Unexpected server response: (401|403)/.exec(err.message);
      if (refused) {
        log(`the server refused the device token (HTTP ${refused[1]}); pair this device again`);
        if (!refusalReported) onRefused();
        refusalReported = true;
      } else {
        log(`link error: ${err.message}`);
        const host = new URL(current.serverUrl).hostname;
        const problem = connectionProblem(err, { host, proxy, proxyStatus: proxyStatus === 200 ? 0 : proxyStatus });
        const cause = `${err.code}/${proxyStatus}`;
        if (problem && !problemsReported.has(cause)) {
          problemsReported.add(cause);
          onProblem(problem);
        }
      }
    });
    sock.on('close', () => {
      clearInterval(keepalive);
      keepalive = null;
      if (ws === sock) {
        ws = null;
        onState(false);
        scheduleRetry();
      }
    });
  };

  const drop = () => {
    clearTimers();
    if (ws) {
      const old = ws;
      ws = null;
      old.removeAllListeners('message');
      old.terminate();
      onState(false);
    }
  };

  return {
    configure(next) {
      let usable = next && next.serverUrl && next.token ? next : null;
      if (usable) {
        try {
          linkUrl(usable.serverUrl);
        } catch {
          log(`the server address ${JSON.stringify(String(usable.serverUrl)).slice(0, 200)} is not valid: the link stays down`);
          usable = null;
        }
      }
      const same =
        settings &&
        usable &&
        settings.serverUrl === usable.serverUrl &&
        settings.token === usable.token &&
        (settings.proxy || null) === (usable.proxy || null);
      if (same) return;
      drop();
      settings = usable;
      attempt = 0;
      refusalReported = false;
      problemsReported = new Set();
      if (settings) connect();
      else log('no server configured: the link stays down');
    },
    notify(method, params) {
      if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ jsonrpc: '2.0', method, params }));
    },
    close() {
      closed = true;
      drop();
    },
  };
}

module.exports = { createLink, linkUrl, backoffDelay };
