'use strict';
// Pairing with the server: the code and this device's description go to the server, which answers
// with a device token. Protocol: docs/agent-protocol.md.
const os = require('node:os');
const { AGENT_VERSION } = require('../common/builtins');

const PAIR_TIMEOUT_MS = 15000;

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
    const why = err.name === 'TimeoutError' ? '连接超时' : (err.cause && err.cause.code) || err.message;
    throw new PairingError(502, `无法连接服务器 ${serverUrl}（${why}）`);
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

module.exports = { requestDeviceToken, PairingError };
