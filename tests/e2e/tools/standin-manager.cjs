'use strict';
// A stand-in for the Agent manager whose live log the caller writes: it answers the interface's
// polls with a fixed status and an empty extension list, accepts live-log WebSockets, and on
// request sends given messages, or numbered lines at a fixed rate, to every connected log socket.
// Plain Node.js, no dependencies, so that the application can run it from a bundle as it runs its
// real manager (standin_bundle.cjs), and the browser bench can run it as a child process.
//
// Control requests (for tests and the bench runner, not the interface):
//   GET  /standin/hello          -> {home, clients, connected, flooding}   (who answers, log sockets
//                                   now and ever accepted, a flood running)
//   POST /standin/send  {messages: [{text} | {binary: base64}]} -> {sent}   (frames, in order)
//   POST /standin/flood?rate=R&seconds=S[&length=L] -> {sent, startedAt, endedAt} once the last
//                                   line is sent (L: each line padded to L characters)
// Listens on 127.0.0.1, port BWC_BENCH_PORT (0 for any) or 43120; prints "port N" when ready.
// Like the real manager it writes a fresh key to $HOME/.brindlewood-console/service-key once it
// listens, and the interface's requests and log sockets must carry it (Bearer header; subprotocols
// bwc.log and bwc.key.<key>): the bench measures the interface as it really talks to the service.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const TICK_MS = 10;

const STATUS = JSON.stringify({
  connected: true,
  paired: true,
  agentRunning: true,
  device: { name: 'bench-device', id: 'bench-0001', server: '127.0.0.1:8787', serverUrl: 'http://127.0.0.1:8787' },
  activities: [{ time: '08:00:00', text: 'bench started' }],
});
const EXTENSIONS = JSON.stringify({ extensions: [], issues: [] });

const clients = new Set();
let connected = 0; // log sockets accepted so far: a new page connects its own
let flooding = false;
const serviceKey = crypto.randomBytes(32).toString('hex');

function writeServiceKey() {
  const dir = path.join(process.env.HOME || '.', '.brindlewood-console');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const temporary = path.join(dir, `.service-key.${process.pid}.tmp`);
  fs.writeFileSync(temporary, serviceKey, { mode: 0o600, flag: 'wx' });
  fs.renameSync(temporary, path.join(dir, 'service-key'));
}

const hasKey = (request) => request.headers.authorization === `Bearer ${serviceKey}`;
const offersKey = (request) => {
  const offered = String(request.headers['sec-websocket-protocol'] || '').split(',').map((p) => p.trim());
  return offered.includes('bwc.log') && offered.includes(`bwc.key.${serviceKey}`);
};

const TEXT = 0x1;
const BINARY = 0x2;

/** One unmasked final frame (text or binary), as a server sends it. */
function frame(payload, opcode = TEXT) {
  const length = payload.length;
  let head;
  if (length < 126) head = Buffer.from([0x80 | opcode, length]);
  else if (length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([head, payload]);
}

const textFrame = (text) => frame(Buffer.from(text));

/** The given messages, in order, to every log socket. */
function send(messages) {
  const chunk = Buffer.concat(
    messages.map((m) => (m.binary !== undefined ? frame(Buffer.from(m.binary, 'base64'), BINARY) : textFrame(m.text))),
  );
  for (const socket of clients) socket.write(chunk);
  return { sent: messages.length };
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString()));
    request.on('error', reject);
  });
}

/** A numbered line; with `length`, padded to that many characters (a JSON payload, a stack trace). */
function benchLine(number, length) {
  const line = `${new Date().toISOString()} [agent] bench line ${number} ${'·'.repeat(number % 40)}`;
  if (!length || line.length >= length) return line;
  return line + ' {"payload":"' + 'x'.repeat(Math.max(0, length - line.length - 15)) + '"}';
}

/** Sends `rate` lines per second for `seconds` seconds, in ticks of TICK_MS, to every log socket. */
function flood(rate, seconds, length) {
  return new Promise((resolve) => {
    const total = Math.round(rate * seconds);
    flooding = true;
    const startedAt = Date.now();
    let sent = 0;
    const timer = setInterval(() => {
      const due = Math.min(total, Math.round(((Date.now() - startedAt) / 1000) * rate));
      if (due > sent) {
        const frames = [];
        while (sent < due) {
          sent += 1;
          frames.push(textFrame(JSON.stringify({ type: 'line', line: benchLine(sent, length) })));
        }
        const chunk = Buffer.concat(frames);
        for (const socket of clients) socket.write(chunk);
      }
      if (sent >= total) {
        clearInterval(timer);
        flooding = false;
        resolve({ sent, startedAt, endedAt: Date.now() });
      }
    }, TICK_MS);
  });
}

function reply(response, status, body) {
  response.writeHead(status, {
    'content-type': 'application/json',
    'access-control-allow-origin': '*',
    'access-control-allow-headers': 'authorization, content-type',
    'cache-control': 'no-store',
  });
  response.end(body);
}

const server = http.createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (request.method === 'OPTIONS') return reply(response, 204, '');
  if (url.pathname.startsWith('/api/') && !hasKey(request)) return reply(response, 401, JSON.stringify({ error: '需要本机密钥' }));
  if (request.method === 'GET' && url.pathname === '/api/status') return reply(response, 200, STATUS);
  if (request.method === 'GET' && url.pathname === '/api/extensions') return reply(response, 200, EXTENSIONS);
  if (url.pathname === '/standin/hello') {
    return reply(response, 200, JSON.stringify({ home: process.env.HOME ?? '', clients: clients.size, connected, flooding }));
  }
  if (request.method === 'POST' && url.pathname === '/standin/send') {
    return reply(response, 200, JSON.stringify(send(JSON.parse(await readBody(request)).messages)));
  }
  if (request.method === 'POST' && url.pathname === '/standin/flood') {
    const { searchParams } = url;
    const result = await flood(Number(searchParams.get('rate')), Number(searchParams.get('seconds')), Number(searchParams.get('length') ?? 0));
    return reply(response, 200, JSON.stringify(result));
  }
  return reply(response, 404, JSON.stringify({ error: 'not found' }));
});

server.on('upgrade', (request, socket) => {
  const key = request.headers['sec-websocket-key'];
  if (!request.url.startsWith('/api/logs/live') || !key || !offersKey(request)) {
    socket.destroy();
    return;
  }
  const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Protocol: bwc.log\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  socket.setNoDelay(true);
  clients.add(socket);
  connected++;
  // The console only receives; a close frame (opcode 8) or the end of the connection ends it.
  socket.on('data', (data) => {
    if ((data[0] & 0x0f) === 0x8) socket.end();
  });
  const forget = () => clients.delete(socket);
  socket.on('close', forget);
  socket.on('error', forget);
});

const port = process.env.BWC_BENCH_PORT !== undefined ? Number(process.env.BWC_BENCH_PORT) : 43120;
server.listen(port, '127.0.0.1', () => {
  writeServiceKey();
  process.stdout.write(`port ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
