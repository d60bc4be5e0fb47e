'use strict';
// A small HTTP CONNECT proxy for the tests, on loopback: tunnels to the host and port asked for,
// from the source address 127.0.0.2 (so that a rule refusing every other source proves the way
// went through it), optionally asks for Basic authentication (answering 407 otherwise) and serves
// TLS itself (an https:// proxy). It records each CONNECT: target, whether it was let through.
const fs = require('node:fs');
const net = require('node:net');
const tls = require('node:tls');
const { spawnSync } = require('node:child_process');

const UPSTREAM_SOURCE = '127.0.0.2';

function startConnectProxy({ credentials = null, tlsOptions = null } = {}) {
  const tunnels = [];
  const sockets = new Set();
  const onClient = (client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    client.on('error', () => {});
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      client.off('data', onData);
      const [requestLine, ...headerLines] = head.subarray(0, end).toString('latin1').split('\r\n');
      const rest = head.subarray(end + 4);
      const [method, target] = requestLine.split(' ');
      const headers = Object.fromEntries(
        headerLines.map((l) => [l.slice(0, l.indexOf(':')).trim().toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]),
      );
      const record = { method, target, authorization: headers['proxy-authorization'] || null, allowed: false };
      tunnels.push(record);
      if (method !== 'CONNECT') return client.end('HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n');
      const expected = credentials && `Basic ${Buffer.from(`${credentials.username}:${credentials.password}`).toString('base64')}`;
      if (expected && record.authorization !== expected) {
        return client.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n');
      }
      const colon = target.lastIndexOf(':');
      const upstream = net.connect({ host: target.slice(0, colon).replace(/^\[|\]$/g, ''), port: Number(target.slice(colon + 1)), localAddress: UPSTREAM_SOURCE });
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.once('connect', () => {
        record.allowed = true;
        client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
        if (rest.length) upstream.write(rest);
        client.pipe(upstream).pipe(client);
      });
      upstream.on('error', () => {
        if (!record.allowed) client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
        else client.destroy();
      });
    };
    client.on('data', onData);
  };
  const server = tlsOptions ? tls.createServer(tlsOptions, onClient) : net.createServer(onClient);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        url: `${tlsOptions ? 'https' : 'http'}://127.0.0.1:${port}`,
        tunnels,
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((r) => server.close(() => r()));
        },
      });
    });
  });
}

// Why direct connections cannot be refused here (a test's skip message), or false. The rule is
// set only in a private network namespace with nothing but loopback (as `make test` runs the
// suites as root), never in the machine's own.
function directRefusalUnavailable() {
  if (process.getuid() !== 0) return 'needs root for a firewall rule in a private network namespace';
  const interfaces = fs.readFileSync('/proc/net/dev', 'utf8').split('\n').slice(2).map((l) => l.split(':')[0].trim()).filter(Boolean);
  if (interfaces.join() !== 'lo') return 'runs only in a private network namespace with loopback alone (scripts/isolated-network.sh)';
  const nft = spawnSync('nft', ['list', 'tables'], { encoding: 'utf8' });
  if (nft.status !== 0) return `nft is not usable here (${nft.error ? nft.error.message : nft.stderr.trim()})`;
  return false;
}

const nft = (...args) => {
  const run = spawnSync('nft', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`nft ${args.join(' ')}: ${run.stderr || run.error}`);
};

// Refuses (TCP reset) every connection to 127.0.0.1:`port` but the proxy's; gives the clean-up.
function refuseDirectConnections(port) {
  const table = `bwc_test_${process.pid}_${port}`;
  nft('add', 'table', 'inet', table);
  nft('add', 'chain', 'inet', table, 'out', '{ type filter hook output priority 0; }');
  nft('add', 'rule', 'inet', table, 'out', 'ip', 'daddr', '127.0.0.1', 'tcp', 'dport', String(port), 'ip', 'saddr', '!=', UPSTREAM_SOURCE, 'reject', 'with', 'tcp', 'reset');
  return () => nft('delete', 'table', 'inet', table);
}

module.exports = { startConnectProxy, refuseDirectConnections, directRefusalUnavailable, UPSTREAM_SOURCE };
