'use strict';
// Small HTTP helpers of the local service: JSON replies, capped bodies, request-origin rules.
// The interface's development server is trusted only by a development build of the Agent, decided
// when it is bundled (build.js --dev-ui, set by the console's BWC_DEV_UI). Any page served on that
// common port could otherwise install and approve code that runs as the user.
/* global BWC_DEV_UI_BUILD */
const DEV_UI_BUILD = typeof BWC_DEV_UI_BUILD !== 'undefined' && BWC_DEV_UI_BUILD === true;
const DEV_ORIGINS = ['http://127.0.0.1:5173', 'http://localhost:5173'];
const ALLOWED_ORIGINS = new Set(['bwc://localhost', ...(DEV_UI_BUILD ? DEV_ORIGINS : [])]);
const JSON_BODY_LIMIT = 64 * 1024;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function sendJson(res, status, body) {
  if (res.headersSent) return;
  const data = Buffer.from(JSON.stringify(body));
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': data.length,
    'cache-control': 'no-store',
  });
  res.end(data);
}

// Beside the key (service-key.js): only the console's own page and local tools without an Origin
// may use the service, and only under its loopback names (a foreign Host means DNS rebinding).
function hostAllowed(host, port) {
  const h = String(host || '').toLowerCase();
  return h === `127.0.0.1:${port}` || h === `localhost:${port}`;
}

function originAllowed(origin) {
  return origin === undefined || ALLOWED_ORIGINS.has(origin);
}

function corsHeaders(origin) {
  if (!origin) return {};
  return { 'access-control-allow-origin': origin, vary: 'Origin' };
}

// Reads a body up to `limit` bytes. A larger body, declared or sent in chunks, is refused with 413
// as soon as it passes the limit, keeping nothing of it; the service drops the rest before it
// answers.
function readBody(req, limit, tooLargeMessage) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new HttpError(413, tooLargeMessage));
      return;
    }
    const chunks = [];
    let size = 0;
    const onData = (c) => {
      size += c.length;
      if (size <= limit) {
        chunks.push(c);
        return;
      }
      chunks.length = 0;
      req.off('data', onData);
      reject(new HttpError(413, tooLargeMessage));
    };
    req.on('data', onData);
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
    req.on('close', () => {
      if (!req.complete) reject(new HttpError(400, '请求未完整发送'));
    });
  });
}

async function readJson(req) {
  const body = await readBody(req, JSON_BODY_LIMIT, '请求内容过大');
  if (body.length === 0) return {};
  try {
    const value = JSON.parse(body.toString('utf8'));
    if (value && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {
    /* answered below */
  }
  throw new HttpError(400, '请求内容不是有效的 JSON 对象');
}

module.exports = {
  ALLOWED_ORIGINS,
  DEV_UI_BUILD,
  HttpError,
  sendJson,
  hostAllowed,
  originAllowed,
  corsHeaders,
  readBody,
  readJson,
};
