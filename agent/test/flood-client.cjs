'use strict';
// A connection flood against the local service, run as another account:
//   node flood-client.cjs PORT COUNT
// Holds COUNT idle connections open (it never sends a byte), and opens a new one whenever the
// service closes one. Prints `ready` once COUNT connections were made. When its standard input
// ends it stops opening, waits until the service has closed every connection it holds (at most
// 30 s), and prints one JSON line: {opened, closed, failed, open}.
//
// Under a flood the kernel's accept queue overflows: a connection can then look made on this side
// while the service's side never got it (no descriptor of the service's is used). So at the stop
// each connection sends an empty line, which an HTTP server skips before a request: one the service
// never had is reset at once, one it holds stays idle until the service closes it.
const net = require('node:net');

const [port, count] = process.argv.slice(2).map(Number);
// Only a bound for the report: a service that never closes them is told by `open`.
const WAIT_FOR_CLOSE_MS = 30000;
// The connections come from another loopback address: the ports they take there never collide
// with a port that a test beside this one has just found free on 127.0.0.1 and is about to bind.
const FROM = '127.0.0.2';

let opening = true;
let opened = 0;
let connected = 0;
let closed = 0;
let failed = 0;
const open = new Set();
let readyTold = false;

function report() {
  process.stdout.write(`${JSON.stringify({ opened, closed, failed, open: open.size })}\n`);
  for (const socket of open) socket.destroy();
  process.exit(0);
}

function connect() {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress: FROM });
  opened++;
  open.add(socket);
  socket.on('connect', () => {
    connected++;
    if (!opening) socket.write('\r\n');
    if (!readyTold && connected >= count) {
      readyTold = true;
      process.stdout.write('ready\n');
    }
  });
  socket.on('error', () => {
    failed++;
  });
  socket.on('close', () => {
    open.delete(socket);
    closed++;
    if (opening) setImmediate(connect);
    else if (open.size === 0) report();
  });
}

for (let i = 0; i < count; i++) connect();
process.stdin.resume();
process.stdin.on('end', () => {
  opening = false;
  for (const socket of open) if (socket.writable && !socket.connecting) socket.write('\r\n');
  if (open.size === 0) report();
  setTimeout(report, WAIT_FOR_CLOSE_MS).unref();
});
