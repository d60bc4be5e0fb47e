'use strict';
// The Agent's one WebSocket to the server: authenticated by the device token, kept alive with
// pings, reconnected with a capped, jittered back-off, or at once when the desktop says the network
// is back. Each retry is reported with why the link is down and when it is tried again.
// Protocol: docs/agent-protocol.md.
const WebSocket = require('ws');
const { proxyAgent, proxyShown } = require('../common/proxy-agent');
const { connectionProblem } = require('../common/connection-problem');

const KEEPALIVE_MS = 20000;
const BACKOFF_BASE_MS = 1000;
const BACKOFF_CAP_MS = 30000;
const MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
// How long an open link may take to answer a ping after the network changed under it.
const PROBE_MS = 3000;

const REFUSED_TOKEN = '服务器拒绝了设备令牌，请重新配对此设备';

// Why the link failed, in the words the console shows.
function linkErrorText(err, host) {
  const response = /Unexpected server response: (\d+)/.exec(err.message);
  if (response) {
    const status = Number(response[1]);
    return status === 401 || status === 403 ? REFUSED_TOKEN : `服务器 ${host} 不接受连接（HTTP ${status}）`;
  }
  switch (err.code) {
    case 'ECONNREFUSED':
      return `服务器 ${host} 拒绝连接，它可能没有运行`;
    case 'ENOTFOUND':
    case 'EAI_AGAIN':
      return `找不到服务器 ${host}（域名无法解析）`;
    case 'ENETUNREACH':
    case 'EHOSTUNREACH':
    case 'ENETDOWN':
      return `无法到达服务器 ${host}（网络不可用）`;
    case 'ETIMEDOUT':
      return `连接服务器 ${host} 超时`;
    case 'ECONNRESET':
    case 'EPIPE':
      return `与服务器 ${host} 的连接被中断`;
    default:
      if (/handshake has timed out/.test(err.message)) return `连接服务器 ${host} 超时`;
      return `无法连接服务器 ${host}（${err.code || err.message}）`;
  }
}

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

// `onDown({ error, retryAt, refused })`: the link is down for the reason `error` (null when none
// is known yet) and is tried again at `retryAt` (ISO time), or now when that is null; `refused`:
// the server refused the device token.
// `onProblem(text)`: why the server cannot be reached, in the dashboard's words (a certificate or
// the proxy at fault); told once per cause and configuration, not at every retry.
function createLink({ onState, onRequest, onRefused, onDown = () => {}, onProblem = () => {}, log, hello }) {
  let settings = null;
  let ws = null;
  let attempt = 0;
  let retryTimer = null;
  let keepalive = null;
  let closed = false;
  let refusalReported = false; // one note per configuration, not one per retry
  let lastError = null; // why the current or last socket failed, in the console's words
  let refused = false;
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
    onDown({ error: lastError, retryAt: new Date(Date.now() + delay).toISOString(), refused });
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
    lastError = null;
    refused = false;
    const host = new URL(current.serverUrl).host;
    let alive = true;
    sock.on('open', () => {
      attempt = 0;
      log('connected to the server');
      onState(true);
      sock.send(JSON.stringify({ jsonrpc: '2.0', method: 'device/hello', params: hello() }));
      keepalive = setInterval(() => {
        if (!alive) {
          log('the server stopped answering; dropping the link');
          lastError = `服务器 ${host} 没有响应`;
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
      if (ws !== sock) return; // replaced by a reconnection: its end says nothing now
      // A proxy's refusal of the tunnel reads the same: it is no verdict of the server's.
      const tunnelled = proxyStatus === 0 || proxyStatus === 200;
      const refusal = tunnelled && /Unexpected server response: (401|403)/.exec(err.message);
      const problem = refusal
        ? null
        : connectionProblem(err, { host: new URL(current.serverUrl).hostname, proxy, proxyStatus: tunnelled ? 0 : proxyStatus });
      lastError = problem || linkErrorText(err, host);
      refused = Boolean(refusal);
      if (refusal) {
        log(`the server refused the device token (HTTP ${refusal[1]}); pair this device again`);
        if (!refusalReported) onRefused();
        refusalReported = true;
      } else {
        log(`link error: ${err.message}`);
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
        lastError = lastError || `与服务器 ${host} 的连接已断开`;
        onState(false);
        scheduleRetry();
      }
    });
  };

  // An open link may have died with the network it ran on: it is kept if it still answers a
  // ping, else dropped and made again at once.
  const probe = (sock) => {
    let answered = false;
    sock.once('pong', () => {
      answered = true;
      log('the link still answers: kept');
    });
    sock.ping();
    setTimeout(() => {
      if (answered || ws !== sock) return;
      log('the link did not answer after the network came back; connecting again');
      drop();
      connect();
    }, PROBE_MS);
  };

  // Forgets the current socket without waiting for it: a new one replaces it at once.
  const drop = () => {
    clearTimers();
    if (!ws) return;
    const old = ws;
    ws = null;
    old.removeAllListeners('message');
    old.terminate();
    onState(false);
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
    // The desktop says the network is back (or the system woke up): a link waiting out its
    // back-off, or one still connecting over a route that may be gone, connects now; an open one
    // is checked. The back-off starts again from its first step.
    reconnect() {
      if (closed || !settings) return;
      attempt = 0;
      if (ws && ws.readyState === WebSocket.OPEN) {
        probe(ws);
        return;
      }
      log('reconnection asked: connecting now');
      onDown({ error: lastError, retryAt: null, refused });
      drop();
      connect();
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

module.exports = { createLink, linkUrl, backoffDelay, linkErrorText };
