'use strict';
// Small HTTP helpers of the local service: JSON replies, capped bodies, request-origin rules.
const DEV_ORIGINS = ['http://127.0.0.1:5173', 'http://localhost:5173'];
const ALLOWED_ORIGINS = new Set(['bwc://localhost', ...DEV_ORIGINS]);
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

// The service has no login: only the console's own page and local tools without an Origin may
// use it, and only under its loopback names (a foreign Host means DNS rebinding).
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

// Reads a body up to `limit` bytes. A larger body is read to its end and dropped before the 413
// answer, so that the client, still sending, can read that answer; one declared far beyond any use
// is refused at once.
const DISCARD_LIMIT = 64 * 1024 * 1024;

function readBody(req, limit, tooLargeMessage) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > DISCARD_LIMIT) {
      reject(new HttpError(413, tooLargeMessage));
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > DISCARD_LIMIT) req.destroy();
      else if (size <= limit) chunks.push(c);
      else chunks.length = 0;
    });
    req.on('end', () => {
      if (size > limit) reject(new HttpError(413, tooLargeMessage));
      else resolve(Buffer.concat(chunks));
    });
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
  HttpError,
  sendJson,
  hostAllowed,
  originAllowed,
  corsHeaders,
  readBody,
  readJson,
};
