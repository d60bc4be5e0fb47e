'use strict';
// Pairing with the server: the code and this device's description go to the server, which answers
// with a device token; and leaving it again. Protocol: docs/agent-protocol.md. The requests take
// the same way as the link: through the chosen proxy, trusting the system's certificate
// authorities.
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const { AGENT_VERSION } = require('../common/builtins');
const { proxyAgent, proxyShown } = require('../common/proxy-agent');
const { connectionProblem } = require('../common/connection-problem');

const PAIR_TIMEOUT_MS = 15000;
// Unpairing does not wait long for a server that is away: the device is forgotten locally anyway.
const LEAVE_TIMEOUT_MS = 5000;
const MAX_ANSWER_BYTES = 64 * 1024;

class PairingError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// POSTs `body` as JSON; resolves { status, text }. Redirects are not followed (node:http never
// does). Rejects with the connection's error, `proxyStatus` set when a proxy refused the tunnel.
function postJson(url, body, { proxy, timeoutMs, headers = {} }) {
  return new Promise((resolve, reject) => {
    let proxyStatus = 0;
    const data = Buffer.from(JSON.stringify(body));
    const send = url.protocol === 'https:' ? https.request : http.request;
    const req = send(url, {
      method: 'POST',
      headers: { ...headers, 'content-type': 'application/json', 'content-length': data.length },
      agent: proxyAgent(proxy, (status) => {
        proxyStatus = status;
      }),
      timeout: timeoutMs,
    });
    req.on('timeout', () => req.destroy(Object.assign(new Error('timed out'), { code: 'ETIMEDOUT', timedOut: true })));
    req.on('error', (err) => reject(Object.assign(err, { proxyStatus })));
    req.on('response', (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (c) => {
        size += c.length;
        if (size <= MAX_ANSWER_BYTES) chunks.push(c);
      });
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8'), proxyStatus }));
      res.on('error', (err) => reject(Object.assign(err, { proxyStatus })));
    });
    req.end(data);
  });
}

// `proxy`: the proxy address for this server (credentials included), or null.
async function requestDeviceToken({ serverUrl, code, deviceId, proxy = null }) {
  const url = new URL(`${serverUrl}/api/devices/pair`);
  const shown = proxyShown(proxy);
  const device = { id: deviceId, name: os.hostname(), platform: process.platform, arch: process.arch, agentVersion: AGENT_VERSION };
  let res;
  try {
    res = await postJson(url, { code, device }, { proxy, timeoutMs: PAIR_TIMEOUT_MS });
  } catch (err) {
    const problem = connectionProblem(err, { host: url.hostname, proxy: shown, proxyStatus: err.proxyStatus === 200 ? 0 : err.proxyStatus });
    const why = problem || (err.timedOut ? '连接超时' : err.code || err.message);
    throw new PairingError(502, `无法连接服务器 ${serverUrl}（${why}）`);
  }
  // The proxy refused the tunnel: its answer stands in for the server's.
  if (shown && res.proxyStatus && res.proxyStatus !== 200) {
    throw new PairingError(502, `无法连接服务器 ${serverUrl}（${connectionProblem({}, { proxy: shown, proxyStatus: res.proxyStatus })}）`);
  }
  let body = null;
  try {
    body = JSON.parse(res.text);
  } catch {
    body = null;
  }
  if (res.status === 400 || res.status === 404 || res.status === 410) {
    throw new PairingError(400, '配对码无效或已过期，请在服务器上重新生成');
  }
  if (res.status < 200 || res.status > 299) throw new PairingError(502, `服务器拒绝了配对请求（HTTP ${res.status}）`);
  if (!body || typeof body.token !== 'string' || body.token.length < 16 || body.token.length > 512) {
    throw new PairingError(502, '服务器的配对答复无效');
  }
  return body.token;
}

// Tells the server that this device leaves: it forgets the device and its token. Gives { told:
// true } when the server no longer knows the device (it has just forgotten it, or did already),
// else { told: false, cause } with why it could not be told. Never throws.
async function leaveServer({ serverUrl, token, deviceId, proxy = null }) {
  const url = new URL(`${serverUrl}/api/devices/leave`);
  const shown = proxyShown(proxy);
  let res;
  try {
    res = await postJson(url, {}, {
      proxy,
      timeoutMs: LEAVE_TIMEOUT_MS,
      headers: { authorization: `Bearer ${token}`, 'x-bwc-device-id': deviceId },
    });
  } catch (err) {
    const problem = connectionProblem(err, { host: url.hostname, proxy: shown, proxyStatus: err.proxyStatus === 200 ? 0 : err.proxyStatus });
    return { told: false, cause: problem || (err.timedOut ? '连接超时' : err.code || err.message) };
  }
  if (shown && res.proxyStatus && res.proxyStatus !== 200) {
    return { told: false, cause: connectionProblem({}, { proxy: shown, proxyStatus: res.proxyStatus }) };
  }
  if (res.status >= 200 && res.status <= 299) return { told: true, known: true };
  if (res.status === 401 || res.status === 403 || res.status === 404) return { told: true, known: false };
  return { told: false, cause: `HTTP ${res.status}` };
}

module.exports = { requestDeviceToken, leaveServer, PairingError, LEAVE_TIMEOUT_MS };
