'use strict';
// Pairing with the server: the code and this device's description go to the server, which answers
// with a device token; and leaving it again. Protocol: docs/agent-protocol.md.
const os = require('node:os');
const { AGENT_VERSION } = require('../common/builtins');

const PAIR_TIMEOUT_MS = 15000;
// Unpairing does not wait long for a server that is away: the device is forgotten locally anyway.
const LEAVE_TIMEOUT_MS = 5000;

// Why a request did not reach the server, in the words the interface shows.
const unreachableCause = (err) => (err.name === 'TimeoutError' ? '连接超时' : (err.cause && err.cause.code) || err.message);

class PairingError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function requestDeviceToken({ serverUrl, code, deviceId, fetchImpl = fetch }) {
  let res;
  try {
    res = await fetchImpl(`${serverUrl}/api/devices/pair`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        code,
        device: {
          id: deviceId,
          name: os.hostname(),
          platform: process.platform,
          arch: process.arch,
          agentVersion: AGENT_VERSION,
        },
      }),
      redirect: 'error',
      signal: AbortSignal.timeout(PAIR_TIMEOUT_MS),
    });
  } catch (err) {
    throw new PairingError(502, `无法连接服务器 ${serverUrl}（${unreachableCause(err)}）`);
  }
  let body = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  if (res.status === 400 || res.status === 404 || res.status === 410) {
    throw new PairingError(400, '配对码无效或已过期，请在服务器上重新生成');
  }
  if (!res.ok) throw new PairingError(502, `服务器拒绝了配对请求（HTTP ${res.status}）`);
  if (!body || typeof body.token !== 'string' || body.token.length < 16 || body.token.length > 512) {
    throw new PairingError(502, '服务器的配对答复无效');
  }
  return body.token;
}

// Tells the server that this device leaves: it forgets the device and its token. Gives { told:
// true } when the server no longer knows the device (it has just forgotten it, or did already),
// else { told: false, cause } with why it could not be told. Never throws.
async function leaveServer({ serverUrl, token, deviceId, fetchImpl = fetch }) {
  let res;
  try {
    res = await fetchImpl(`${serverUrl}/api/devices/leave`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'x-bwc-device-id': deviceId, 'content-type': 'application/json' },
      body: '{}',
      redirect: 'error',
      signal: AbortSignal.timeout(LEAVE_TIMEOUT_MS),
    });
    await res.arrayBuffer().catch(() => null);
  } catch (err) {
    return { told: false, cause: unreachableCause(err) };
  }
  if (res.ok) return { told: true, known: true };
  if (res.status === 401 || res.status === 403 || res.status === 404) return { told: true, known: false };
  return { told: false, cause: `HTTP ${res.status}` };
}

module.exports = { requestDeviceToken, leaveServer, PairingError, LEAVE_TIMEOUT_MS };
