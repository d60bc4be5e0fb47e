'use strict';
// Who listens on a loopback port, read from the system's socket tables (which every account may
// read): the uids owning the listening sockets that a connection to 127.0.0.1:<port> would reach,
// those bound to that address itself first, else those bound to every address. The console reads
// the same tables in the same way before it hands out the key.
const fs = require('node:fs');

const LISTENING = '0A';
const LOOPBACK = '0100007F';
const ANY4 = '00000000';
const MAPPED_LOOPBACK = '0000000000000000FFFF00000100007F';
const ANY6 = '00000000000000000000000000000000';

function collect(table, exact, any, port, found) {
  const portText = port.toString(16).toUpperCase().padStart(4, '0');
  for (const line of table.split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8 || fields[3] !== LISTENING) continue;
    const [address, localPort] = fields[1].split(':');
    if (localPort !== portText) continue;
    const uid = Number(fields[7]);
    if (address === exact) found.exact.push(uid);
    if (address === any) found.any.push(uid);
  }
}

function listenerUidsIn(tcp, tcp6, port) {
  const found = { exact: [], any: [] };
  collect(tcp, LOOPBACK, ANY4, port, found);
  collect(tcp6, MAPPED_LOOPBACK, ANY6, port, found);
  return found.exact.length ? found.exact : found.any;
}

function readTable(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function loopbackListenerUids(port) {
  return listenerUidsIn(readTable('/proc/net/tcp'), readTable('/proc/net/tcp6'), port);
}

// True when the port is held by other accounts alone: this user's manager then takes a port of its
// own. A listener of this user's (or one nobody can name) keeps the port-held cause.
function heldByOtherAccountsOnly(port, uid = process.getuid()) {
  const uids = loopbackListenerUids(port);
  return uids.length > 0 && !uids.includes(uid);
}

module.exports = { listenerUidsIn, loopbackListenerUids, heldByOtherAccountsOnly };
