'use strict';
// Test helpers: the built programs, temporary homes, free ports, real manager processes that are
// always ended, HTTP requests with chosen headers, and small ZIP packages.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const http = require('node:http');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { after } = require('node:test');
const fflate = require('fflate');

// The files the tests make by hand are the user's alone, as with the usual umask: one that lets the
// group write would make every extension folder made by hand one that the scan refuses.
process.umask(0o022);

// Clean-ups run once, after every test of the file (registered at load time on the root test).
const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

// The bundle under test: the one CMake built (BWC_TEST_RESOURCES_DIR), else one built here. A
// development build (build.js --dev-ui) is always built here.
const built = new Map();
async function resources({ devUi = false } = {}) {
  if (!devUi && process.env.BWC_TEST_RESOURCES_DIR) return process.env.BWC_TEST_RESOURCES_DIR;
  if (!built.has(devUi)) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-agent-build-'));
    await require('../build').build(dir, { devUi });
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    built.set(devUi, dir);
  }
  return built.get(devUi);
}

function tempHome() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-home-'));
  // The asynchronous fs.rm: the synchronous one overflows the stack on the deep trees some tests make.
  cleanups.push(() => fs.promises.rm(dir, { recursive: true, force: true }));
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what = 'condition', timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      if (err.final) throw err;
      last = err;
    }
    if (Date.now() > end) throw new Error(`gave up waiting for ${what} (last: ${last && (last.message || JSON.stringify(last))})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function exited(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve({ code: proc.exitCode, signal: proc.signalCode });
  return new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie (ended, not yet collected) counts as ended.
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Starts the manager the way the console does: the runtime with one argument, the program on stdin.
// `launcher` is a command put before the runtime (another account, a private mount namespace).
async function startManager({ home, port, extraEnv = {}, pathPrefix, devUi = false, launcher = [] } = {}) {
  const res = await resources({ devUi });
  home = home || tempHome();
  port = port || (await freePort());
  const stdin = fs.openSync(path.join(res, 'manager/manager.cjs'), 'r');
  const env = {
    HOME: home,
    BWC_HOME: path.join(home, '.brindlewood-console'), // as the console passes it
    PATH: pathPrefix ? `${pathPrefix}:${process.env.PATH}` : process.env.PATH,
    BWC_AGENT_PORT: String(port),
    BWC_AGENT_DIR: path.join(res, 'agent'),
    BWC_AGENT_ENTRY: path.join(res, 'agent/agent.cjs'),
    BWC_HOSTWRIGHT_ENTRY: path.join(res, 'agent/node_modules/@quillbeck/hostwright/dist/index.js'),
    ...extraEnv,
  };
  fs.mkdirSync(path.join(home, '.brindlewood-console'), { recursive: true });
  const command = [...launcher, process.execPath, '--input-type=commonjs'];
  const proc = spawn(command[0], command.slice(1), {
    cwd: path.join(home, '.brindlewood-console'),
    env,
    stdio: [stdin, 'ignore', 'ignore'],
  });
  fs.closeSync(stdin);
  const agentPids = new Set();
  const manager = {
    proc,
    home,
    port,
    dataDir: path.join(home, '.brindlewood-console'),
    logText: () => {
      try {
        return fs.readFileSync(path.join(home, '.brindlewood-console/logs/manager.log'), 'utf8');
      } catch {
        return '';
      }
    },
    agentPid() {
      const m = [...manager.logText().matchAll(/Agent started \(pid (\d+)\)/g)].pop();
      if (m) agentPids.add(Number(m[1]));
      return m ? Number(m[1]) : null;
    },
    // The key of the manager's current start, as the console reads it.
    key: () => readServiceKey(home, proc.pid),
    // The port the manager names in its port file (another than `port` when another account
    // holds that one), as the console reads it.
    servedPort: () => Number(readManagerFile(home, proc.pid, 'service-port')) || port,
    // Sends the current key unless the options name one (`key: null` sends none).
    request: (method, p, opts = {}) => request(manager.servedPort(), method, p, { key: readServiceKey(home, proc.pid), ...opts }),
    status: async () => (await manager.request('GET', '/api/status')).json,
    async stop() {
      manager.agentPid();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      return exited(proc);
    },
  };
  cleanups.push(async () => {
    manager.agentPid();
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGKILL');
      await exited(proc);
    }
    for (const pid of agentPids) if (isAlive(pid)) process.kill(pid, 'SIGKILL');
  });
  await waitFor(async () => {
    if (proc.exitCode !== null) throw Object.assign(new Error(`manager exited with ${proc.exitCode}`), { final: true });
    // Until it names its port, the first-choice port may be another account's listener.
    if (!readManagerFile(home, proc.pid, 'service-port')) return false;
    return (await manager.request('GET', '/api/status')).status === 200;
  }, 'the manager to serve');
  return manager;
}

// Read through the manager's own root where a pid is given: a launcher may have mounted a private
// file system over its home.
function readServiceKey(home, pid) {
  return readManagerFile(home, pid, 'service-key');
}

function readManagerFile(home, pid, name) {
  for (const root of pid ? [`/proc/${pid}/root`, ''] : ['']) {
    try {
      return fs.readFileSync(path.join(root + home, '.brindlewood-console', name), 'utf8');
    } catch {
      /* try the next */
    }
  }
  return null;
}

// `key` is sent as the Bearer credential when given.
function request(port, method, p, { body, headers = {}, host, key } = {}) {
  return new Promise((resolve, reject) => {
    let data = body;
    const h = { host: host || `127.0.0.1:${port}`, ...(key ? { authorization: `Bearer ${key}` } : {}), ...headers };
    if (body !== undefined && !Buffer.isBuffer(body) && typeof body !== 'string') {
      data = JSON.stringify(body);
      h['content-type'] = h['content-type'] || 'application/json';
    }
    if (data !== undefined) h['content-length'] = Buffer.byteLength(data);
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers: h, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          /* not JSON */
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (data !== undefined) req.end(data);
    else req.end();
  });
}

// Opens a live log connection on a raw socket (added to `sockets`, for the caller to end) that drops
// what it is sent; resolves to the status of the upgrade's answer (101 when upgraded, 0 when none).
function rawLiveUpgrade(port, sockets, key) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(
        'GET /api/logs/live HTTP/1.1\r\n' +
          `Host: 127.0.0.1:${port}\r\nOrigin: bwc://localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Protocol: ${liveLogProtocols(key).join(', ')}\r\n` +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    sockets.add(socket);
    socket.once('data', (d) => resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(d.toString('latin1'))?.[1])));
    socket.on('error', () => resolve(0));
    socket.on('close', () => resolve(0));
  });
}

// files: { name: text | Buffer | { data, mode } }; mode sets the Unix file type and permissions.
function makeZip(files) {
  const input = {};
  for (const [name, v] of Object.entries(files)) {
    const spec = typeof v === 'string' || Buffer.isBuffer(v) || v instanceof Uint8Array ? { data: v } : v;
    const data = typeof spec.data === 'string' ? fflate.strToU8(spec.data) : new Uint8Array(spec.data);
    // A fixed time: the same files give the same bytes (and hash) on either side of a second.
    const opts = { level: 6, mtime: new Date('2026-01-01T00:00:00Z') };
    if (spec.mode !== undefined) {
      opts.os = 3;
      opts.attrs = (spec.mode << 16) >>> 0;
    }
    input[name] = [data, opts];
  }
  return Buffer.from(fflate.zipSync(input));
}

function manifest(overrides = {}) {
  return {
    id: 'hello-tools',
    title: 'Hello Tools',
    description: 'Says hello.',
    version: '1.0.0',
    platforms: ['linux', 'darwin'],
    architectures: ['x64', 'arm64'],
    entry: 'index.js',
    tools: [{ name: 'hello', description: 'Greets someone', inputSchema: { type: 'object' } }],
    ...overrides,
  };
}

// Sends `size` bytes in 64 KiB chunks without a declared length; resolves with the status and the
// parsed JSON answer.
function sendChunked(port, urlPath, size, headers = { 'content-type': 'application/zip' }, key = null) {
  if (key) headers = { ...headers, authorization: `Bearer ${key}` };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: urlPath, agent: false, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(Buffer.concat(chunks)) }));
    });
    req.on('error', reject);
    const chunk = Buffer.alloc(64 * 1024, 0x41);
    let sent = 0;
    const pump = () => {
      while (sent < size) {
        sent += chunk.length;
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      req.end();
    };
    pump();
  });
}

const HELLO_SOURCE = "module.exports = { tools: { hello: async (args) => 'hello ' + (args.who || 'world') } };\n";

function extensionZip(overrides = {}, extraFiles = {}) {
  return makeZip({
    'bwc-extension.json': JSON.stringify(manifest(overrides)),
    'index.js': HELLO_SOURCE,
    ...extraFiles,
  });
}

// The subprotocols by which a live log client offers the key.
const liveLogProtocols = (key) => ['bwc.log', `bwc.key.${key}`];

module.exports = {
  cleanups,
  liveLogProtocols,
  resources,
  tempHome,
  freePort,
  waitFor,
  exited,
  isAlive,
  startManager,
  readServiceKey,
  request,
  rawLiveUpgrade,
  sendChunked,
  makeZip,
  manifest,
  extensionZip,
  HELLO_SOURCE,
};
