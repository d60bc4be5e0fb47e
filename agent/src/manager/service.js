'use strict';
// The local service on 127.0.0.1: status, Agent control, pairing, server address, extensions and
// the live log WebSocket.
const http = require('node:http');
const { finished } = require('node:stream/promises');
const { WebSocketServer } = require('ws');
const { isValidId } = require('../common/manifest');
const { normaliseServerUrl } = require('./config');
const { createConnectionGuard } = require('./connection-guard');
const { createLiveLog } = require('./live-log');
const { loggedPath } = require('./log');
const { KEY_REQUIRED, httpRequestHasKey, upgradeHasKey, selectLogProtocol } = require('./service-key');
const { inspectPackage, installPackage, MAX_PACKAGE_BYTES } = require('./packages');
const {
  HttpError,
  sendJson,
  hostAllowed,
  originAllowed,
  corsHeaders,
  readBody,
  readJson,
} = require('./http-util');

const PACKAGE_TOO_LARGE = '扩展包超过 5 MiB 上限';
// Each package request holds its body and unpacks it; a few at a time is plenty for one console.
const MAX_PARALLEL_PACKAGES = 4;
const BAD_SERVER_URL = '服务器地址无效，请填写以 http:// 或 https:// 开头的完整地址';
const PROXY_CHOICES = { system: '跟随系统', none: '不使用代理', manual: '手动' };
// The desktop's answer for one address: a short list of proxy addresses.
const MAX_SYSTEM_PROXIES = 16;

function systemProxyAnswer(body) {
  const serverUrl = normaliseServerUrl(body.serverUrl);
  const { proxies } = body;
  const valid =
    serverUrl &&
    Array.isArray(proxies) &&
    proxies.length <= MAX_SYSTEM_PROXIES &&
    proxies.every((p) => typeof p === 'string' && p.length > 0 && p.length <= 2048);
  if (!valid) throw new HttpError(400, '系统代理的答复无效');
  // Why the desktop could not answer, when it could not (then there is no proxy to try).
  const error = typeof body.error === 'string' ? body.error.slice(0, 500) : null;
  return { serverUrl, proxies, error };
}

// How long a refused client has to read its answer before the connection is dropped.
const REFUSAL_GRACE_MS = 2000;

// Answers and ends the connection without reading another byte of the request's body. Node's own
// answer would read (and drop) the whole body to keep the connection, or, closed with unread bytes,
// reset it before a client still sending has read the answer. So the answer goes straight to the
// socket, followed by the end of this side; reading stops, and the socket is dropped once the
// client has had time to read.
function sendAndClose(req, res, status, body) {
  const data = Buffer.from(JSON.stringify(body));
  const headers = {
    ...res.getHeaders(),
    'content-type': 'application/json; charset=utf-8',
    'content-length': data.length,
    'cache-control': 'no-store',
    connection: 'close',
  };
  const head = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  const { socket } = req;
  socket.pause();
  socket.end(Buffer.concat([Buffer.from(`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\n${head}\r\n`), data]));
  const drop = setTimeout(() => socket.destroy(), REFUSAL_GRACE_MS);
  drop.unref();
  socket.once('close', () => clearTimeout(drop));
}

// `controller`: the manager's domain (controller.js); `registry`: the extensions (extensions.js).
// `proxySettings`, `proxyRoute`: the proxy choice and the way to the server (proxy-settings.js,
// proxy-route.js).
function createService({ port, log, serviceKey, controller, registry, activity, extensionsDir, proxySettings, proxyRoute }) {
  let installQueue = Promise.resolve();
  let packagesInProgress = 0;
  const liveLog = createLiveLog(log);

  // Inspect and install share one bound on how many packages are read at the same time.
  const boundedPackageRequest = (work) => async (req) => {
    if (packagesInProgress >= MAX_PARALLEL_PACKAGES) {
      throw new HttpError(503, '正在处理的扩展包过多，请稍后再试');
    }
    packagesInProgress++;
    try {
      return await work(req);
    } finally {
      packagesInProgress--;
    }
  };

  const extensionsReply = () => ({ extensions: registry.list(), issues: registry.issues() });

  const decodeId = (segment) => {
    let id;
    try {
      id = decodeURIComponent(segment);
    } catch {
      throw new HttpError(400, '扩展 ID 无效');
    }
    if (!isValidId(id)) throw new HttpError(400, '扩展 ID 无效');
    return id;
  };

  // Maps, not plain objects: a path segment such as "constructor" must not find an inherited member.
  const handlers = new Map(Object.entries({
    'GET /api/status': async () => controller.status(),
    'GET /api/health': async () => controller.health(),
    'POST /api/agent/start': async () => controller.startAgent(),
    'POST /api/agent/stop': async () => controller.stopAgent(),
    'POST /api/agent/restart': async () => controller.restartAgent(),
    'POST /api/agent/reconnect': async () => controller.reconnectAgent(),
    'POST /api/config/reveal': async () => controller.revealConfig(),
    'POST /api/pair': async (req) => {
      const body = await readJson(req);
      const code = typeof body.code === 'string' ? body.code.trim() : '';
      if (!code) throw new HttpError(400, '请输入配对码');
      if (code.length > 128) throw new HttpError(400, '配对码无效或已过期，请在服务器上重新生成');
      const serverUrl = normaliseServerUrl(body.serverUrl);
      if (!serverUrl) throw new HttpError(400, body.serverUrl ? BAD_SERVER_URL : '请先填写服务器地址');
      return controller.pair(serverUrl, code);
    },
    'POST /api/unpair': async (req) => {
      await readJson(req);
      return controller.unpair();
    },
    'POST /api/server-url': async (req) => {
      const body = await readJson(req);
      const serverUrl = normaliseServerUrl(body.serverUrl);
      if (!serverUrl) throw new HttpError(400, BAD_SERVER_URL);
      return controller.setServerUrl(serverUrl);
    },
    // The proxy choice; the answer is what the status shows of it (never the password).
    'POST /api/proxy': async (req) => {
      const saved = proxySettings.save(await readJson(req));
      proxyRoute.settingsChanged();
      const where = saved.mode === 'manual' ? `：${new URL(saved.url).host}` : '';
      activity(`代理已改为${PROXY_CHOICES[saved.mode]}${where}`);
      log.info(`proxy set to ${saved.mode}${saved.mode === 'manual' ? ` ${new URL(saved.url).host}` : ''}`);
      return controller.status().proxy;
    },
    // The console's questions to the desktop: held until an address needs the system's proxy.
    'GET /api/system-proxy/question': async (req, res) => {
      const { question, cancel } = proxyRoute.nextQuestion();
      res.once('close', cancel);
      return { serverUrl: await question };
    },
    'POST /api/system-proxy': async (req) => {
      const { serverUrl, proxies, error } = systemProxyAnswer(await readJson(req));
      if (error) log.warn(`the console could not read the system's proxy for ${new URL(serverUrl).origin}: ${error}`);
      proxyRoute.answer(serverUrl, proxies);
      return { ok: true };
    },
    'GET /api/extensions': async () => extensionsReply(),
    'POST /api/extensions/reload': async () => {
      controller.reloadExtensions();
      return extensionsReply();
    },
    'POST /api/extensions/package/inspect': boundedPackageRequest(async (req) => {
      const zip = await readBody(req, MAX_PACKAGE_BYTES, PACKAGE_TOO_LARGE);
      return inspectPackage(zip, { installedVersionOf: registry.installedVersion });
    }),
    'POST /api/extensions/package/install': boundedPackageRequest(async (req) => {
      const zip = await readBody(req, MAX_PACKAGE_BYTES, PACKAGE_TOO_LARGE);
      const expected = req.headers['x-bwc-package-sha256'];
      if (!expected) throw new HttpError(400, '缺少扩展包校验值，请先检查扩展包');
      const run = () =>
        installPackage(zip, {
          dir: extensionsDir,
          expectedSha256: expected,
          installedVersionOf: registry.installedVersion,
          log,
        });
      const result = await (installQueue = installQueue.then(run, run));
      registry.scan();
      activity(`已安装扩展 ${result.id} v${result.version}，等待信任`);
      controller.extensionInstalled(result.id, result.version);
      log.info(`extension ${result.id} v${result.version} installed`);
      return result;
    }),
  }));

  const idHandlers = new Map(Object.entries({
    enabled: async (req, id) => {
      const body = await readJson(req);
      if (typeof body.enabled !== 'boolean') throw new HttpError(400, '字段 enabled 必须是 true 或 false');
      registry.setEnabled(id, body.enabled);
      return extensionsReply();
    },
    approve: async (req, id) => {
      await readJson(req);
      registry.approve(id);
      activity(`已信任扩展 ${id}`);
      return extensionsReply();
    },
    // In the install queue: an install of the same id never runs halfway through a removal.
    remove: async (req, id) => {
      await readJson(req);
      const run = () => registry.remove(id);
      await (installQueue = installQueue.then(run, run));
      activity(`已移除扩展 ${id}`);
      return extensionsReply();
    },
    reveal: async (req, id) => {
      await readJson(req);
      return controller.revealExtension(id);
    },
  }));

  const route = (method, pathname) => {
    const direct = handlers.get(`${method} ${pathname}`);
    if (direct) return direct;
    const parts = pathname.split('/');
    const action = parts.length === 5 && parts[1] === 'api' && parts[2] === 'extensions' && idHandlers.get(parts[4]);
    if (action) {
      if (method !== 'POST') throw new HttpError(405, '不支持的请求方法');
      const id = decodeId(parts[3]);
      return (req) => action(req, id);
    }
    if ([...handlers.keys()].some((k) => k.endsWith(` ${pathname}`))) {
      throw new HttpError(405, '不支持的请求方法');
    }
    throw new HttpError(404, '找不到此接口');
  };

  const answer = async (req, res) => {
    const origin = req.headers.origin;
    if (!hostAllowed(req.headers.host, port)) return sendJson(res, 421, { error: '不允许的主机名' });
    if (!originAllowed(origin)) return sendJson(res, 403, { error: '不允许来自此来源的请求' });
    for (const [k, v] of Object.entries(corsHeaders(origin))) res.setHeader(k, v);
    // A preflight carries no key: it is answered for the admitted page alone.
    if (req.method === 'OPTIONS' && origin !== undefined) {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, POST, OPTIONS',
        'access-control-allow-headers': 'authorization, content-type, x-bwc-package-sha256',
        'access-control-max-age': '600',
      });
      return res.end();
    }
    // Before any other work: the body is not read, and the connection ends after the answer.
    if (!httpRequestHasKey(req, serviceKey)) return sendAndClose(req, res, 401, { error: KEY_REQUIRED });
    guard.keyed(req.socket);
    const pathname = String(req.url || '/').split('?')[0];
    try {
      const handler = route(req.method, pathname);
      const reply = await handler(req, res);
      if (!res.destroyed) sendJson(res, 200, reply);
    } catch (err) {
      const expected = Number.isInteger(err.status);
      const status = expected ? err.status : 500;
      const shown = loggedPath(pathname);
      if (expected) log.info(`${req.method} ${shown}: ${status} ${err.message}`);
      else log.error(`${req.method} ${shown}: ${err.stack || err}`);
      const body = { error: expected ? err.message : `内部错误：${err.message}` };
      // A body over its limit is not read any further: the connection ends with the answer.
      if (status === 413) return sendAndClose(req, res, status, body);
      // Otherwise the rest of the body is read and dropped before the answer: a client still
      // sending would meet a closed connection instead of the answer. The request timeout bounds it.
      if (!req.complete) await finished(req.resume()).catch(() => {});
      sendJson(res, status, body);
    }
  };

  const guard = createConnectionGuard();
  // Nothing a request does may end the manager: whatever escapes is logged and answered.
  const server = http.createServer((req, res) => {
    answer(req, res).catch((err) => {
      log.error(`${req.method} ${loggedPath(req.url)}: ${err.stack || err}`);
      if (!res.headersSent) sendJson(res, 500, { error: `内部错误：${err.message}` });
      else res.destroy();
    });
  });
  server.on('connection', (socket) => guard.admit(socket));
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });
  server.keepAliveTimeout = 5000;
  server.headersTimeout = 15000;
  server.requestTimeout = 60000;

  const wss = new WebSocketServer({ noServer: true, maxPayload: 4096, handleProtocols: selectLogProtocol });
  server.on('upgrade', (req, socket, head) => {
    try {
      upgrade(req, socket, head);
    } catch (err) {
      log.error(`live log upgrade: ${err.stack || err}`);
      socket.destroy();
    }
  });
  const upgrade = (req, socket, head) => {
    const refuse = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    socket.on('error', () => {});
    if (!hostAllowed(req.headers.host, port)) return refuse(421, 'Misdirected Request');
    if (!originAllowed(req.headers.origin)) return refuse(403, 'Forbidden');
    if (!upgradeHasKey(req, serviceKey)) return refuse(401, 'Unauthorized');
    guard.keyed(socket);
    if (String(req.url).split('?')[0] !== '/api/logs/live') return refuse(404, 'Not Found');
    if (!liveLog.admit()) return refuse(429, 'Too Many Requests');
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.on('error', (err) => log.info(`live log client: ${err.message}`));
      liveLog.attach(ws);
    });
  };

  return {
    server,
    // On `at` (the given port by default; 0 lets the system choose one), which becomes the port
    // the Host check expects. Resolves with the port listened on.
    listen(at = port) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(at, '127.0.0.1', () => {
          server.off('error', reject);
          port = server.address().port;
          resolve(port);
        });
      });
    },
    close() {
      for (const ws of wss.clients) ws.terminate();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { createService };
