'use strict';
// Development server for the Agent's server protocol (docs/agent-protocol.md): issues pairing
// codes, pairs devices, keeps their links and lets a developer list and call a device's tools.
// For demos and tests only; it keeps its state in memory.
//
//   node devserver/server.js [--host 127.0.0.1] [--port 8787]
//
// Developer endpoints (pairing codes, device list, tool calls) answer loopback clients only;
// devices may connect from anywhere the server listens.
const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');

const CODE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
const CODE_TTL_MS = 10 * 60 * 1000;
const CALL_TIMEOUT_MS = 130000;

const sha256 = (s) => crypto.createHash('sha256').update(s).digest();

function newCode() {
  const bytes = crypto.randomBytes(8);
  return [...bytes].map((b) => CODE_ALPHABET[b % CODE_ALPHABET.length]).join('');
}

function newState() {
  return {
    codes: new Map(), // code -> expiry time
    devices: new Map(), // id -> { id, name, platform, arch, agentVersion, tokenHash, pairedAt, link, pending }
  };
}

// `state` may be shared between instances (tests use it to stand for a restarted server); `tls`
// ({ key, cert }, PEM) serves HTTPS and WSS instead.
function createDevServer({ host = '127.0.0.1', port = 8787, log = () => {}, state = newState(), tls = null } = {}) {
  const { codes, devices } = state;
  let nextRpcId = 1;

  const issueCode = () => {
    const code = newCode();
    codes.set(code, Date.now() + CODE_TTL_MS);
    return { code, expiresAt: new Date(codes.get(code)).toISOString() };
  };

  const reply = (res, status, body) => {
    const data = JSON.stringify(body);
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8' });
    res.end(data);
  };

  const readJson = (req) =>
    new Promise((resolve) => {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size <= 1024 * 1024) chunks.push(c);
      });
      req.on('end', () => {
        try {
          resolve(size <= 1024 * 1024 ? JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}') : null);
        } catch {
          resolve(null);
        }
      });
    });

  const isLoopback = (req) => ['127.0.0.1', '::1', '::ffff:127.0.0.1'].includes(req.socket.remoteAddress);

  const deviceByToken = (token) => {
    if (typeof token !== 'string' || !token) return null;
    const hash = sha256(token);
    for (const d of devices.values()) if (crypto.timingSafeEqual(d.tokenHash, hash)) return d;
    return null;
  };

  const rpc = (device, method, params) =>
    new Promise((resolve, reject) => {
      if (!device.link) {
        reject(Object.assign(new Error('device is not connected'), { status: 409 }));
        return;
      }
      const id = nextRpcId++;
      const timer = setTimeout(() => {
        device.pending.delete(id);
        reject(Object.assign(new Error('the device did not answer in time'), { status: 504 }));
      }, CALL_TIMEOUT_MS);
      device.pending.set(id, { resolve, reject, timer });
      device.link.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
    });

  const publicDevice = (d) => ({
    id: d.id,
    name: d.name,
    platform: d.platform,
    arch: d.arch,
    agentVersion: d.agentVersion,
    pairedAt: d.pairedAt,
    connected: !!d.link,
  });

  const serve = async (req, res) => {
    const url = new URL(req.url, 'http://devserver');
    const parts = url.pathname.split('/').filter(Boolean);
    try {
      if (req.method === 'POST' && url.pathname === '/api/devices/pair') {
        const body = await readJson(req);
        const code = body && typeof body.code === 'string' ? body.code.trim().toUpperCase() : '';
        const expiry = codes.get(code);
        const dev = body && body.device;
        if (!expiry || expiry < Date.now()) return reply(res, 400, { error: 'invalid or expired pairing code' });
        if (!dev || typeof dev.id !== 'string' || !dev.id || dev.id.length > 128) {
          return reply(res, 422, { error: 'device.id is required' });
        }
        codes.delete(code);
        const token = crypto.randomBytes(32).toString('base64url');
        const old = devices.get(dev.id);
        if (old && old.link) old.link.close(4001, 'paired again');
        devices.set(dev.id, {
          id: dev.id,
          name: String(dev.name || '').slice(0, 200),
          platform: String(dev.platform || ''),
          arch: String(dev.arch || ''),
          agentVersion: String(dev.agentVersion || ''),
          tokenHash: sha256(token),
          pairedAt: new Date().toISOString(),
          link: null,
          pending: new Map(),
        });
        log(`device ${dev.id} (${dev.name}) paired`);
        return reply(res, 200, { token, deviceId: dev.id });
      }
      if (req.method === 'POST' && url.pathname === '/api/devices/leave') {
        await readJson(req);
        const auth = String(req.headers.authorization || '');
        const device = deviceByToken(auth.startsWith('Bearer ') ? auth.slice(7) : '');
        if (!device) return reply(res, 401, { error: 'unknown device token' });
        devices.delete(device.id);
        if (device.link) device.link.close(4002, 'device left');
        log(`device ${device.id} left`);
        return reply(res, 200, { left: true });
      }
      if (!url.pathname.startsWith('/api/')) return reply(res, 404, { error: 'not found' });
      if (!isLoopback(req)) return reply(res, 403, { error: 'developer endpoints answer loopback clients only' });
      if (req.method === 'POST' && url.pathname === '/api/pairing-codes') return reply(res, 200, issueCode());
      if (req.method === 'GET' && url.pathname === '/api/devices') {
        return reply(res, 200, { devices: [...devices.values()].map(publicDevice) });
      }
      if (parts.length >= 4 && parts[0] === 'api' && parts[1] === 'devices' && parts[3] === 'tools') {
        const device = devices.get(decodeURIComponent(parts[2]));
        if (!device) return reply(res, 404, { error: 'unknown device' });
        if (req.method === 'GET' && parts.length === 4) return reply(res, 200, await rpc(device, 'tools/list', {}));
        if (req.method === 'POST' && parts.length === 5 && parts[4] === 'call') {
          const body = await readJson(req);
          if (!body || typeof body.name !== 'string') return reply(res, 400, { error: 'name is required' });
          return reply(res, 200, await rpc(device, 'tools/call', { name: body.name, arguments: body.arguments || {} }));
        }
      }
      return reply(res, 404, { error: 'not found' });
    } catch (err) {
      return reply(res, err.status || 502, { error: err.message, code: err.code });
    }
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);

  const wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const auth = String(req.headers.authorization || '');
    const device = new URL(req.url, 'http://devserver').pathname === '/api/devices/link'
      ? deviceByToken(auth.startsWith('Bearer ') ? auth.slice(7) : '')
      : null;
    if (!device) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (device.link) device.link.close(4000, 'replaced by a new link');
      device.link = ws;
      log(`device ${device.id} connected`);
      ws.on('message', (data) => {
        let msg;
        try {
          msg = JSON.parse(String(data));
        } catch {
          return;
        }
        if (msg.method === 'device/hello' && msg.params) {
          device.name = String(msg.params.name || device.name);
          return;
        }
        const call = msg.id !== undefined && device.pending.get(msg.id);
        if (!call) return;
        device.pending.delete(msg.id);
        clearTimeout(call.timer);
        if (msg.error) call.reject(Object.assign(new Error(msg.error.message), { status: 502, code: msg.error.code }));
        else call.resolve(msg.result);
      });
      ws.on('error', () => {});
      ws.on('close', () => {
        if (device.link === ws) device.link = null;
        for (const [, call] of device.pending) {
          clearTimeout(call.timer);
          call.reject(Object.assign(new Error('the device disconnected'), { status: 502 }));
        }
        device.pending.clear();
        log(`device ${device.id} disconnected`);
      });
    });
  });

  return {
    server,
    state,
    issueCode,
    devices: () => [...devices.values()].map(publicDevice),
    callTool: (deviceId, name, args) => rpc(devices.get(deviceId), 'tools/call', { name, arguments: args }),
    listTools: (deviceId) => rpc(devices.get(deviceId), 'tools/list', {}),
    listen() {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => resolve(server.address().port));
      });
    },
    close() {
      for (const ws of wss.clients) ws.terminate();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

async function cli(argv) {
  const arg = (name, fallback) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : fallback;
  };
  const host = arg('--host', '127.0.0.1');
  const port = Number(arg('--port', 8787));
  const dev = createDevServer({ host, port, log: (m) => console.log(`[devserver] ${m}`) });
  await dev.listen();
  const base = `http://${host.includes(':') ? `[${host}]` : host}:${port}`;
  console.log(`Development server on ${base}`);
  console.log(`Pairing code (10 minutes): ${dev.issueCode().code}`);
  console.log(`More codes:   curl -X POST http://127.0.0.1:${port}/api/pairing-codes`);
  console.log(`Devices:      curl http://127.0.0.1:${port}/api/devices`);
  const stop = () => dev.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (require.main === module) {
  cli(process.argv.slice(2)).catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
}

module.exports = { createDevServer, newState };
