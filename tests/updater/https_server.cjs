// Test update server on loopback. Serves the files of a folder over HTTPS with a certificate from
// the test authority, plus the same files on three more servers the client must refuse or reach
// only by redirect: a certificate for another host name, a self-signed certificate, and plain HTTP.
//
//   node https_server.cjs <served folder> <certificate folder> [main port]
//
// Prints {"main":port,"wrongHost":port,"untrusted":port,"http":port} once all listen, and ends
// when its standard input closes (the test process went away) or on SIGTERM.
//
// Paths: /redirect/<scheme>/<path> answers 302 to <path> on the main server (https) or the plain
// HTTP server (http); a query "chunked" sends the file in pieces without a Content-Length.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const [root, certs, mainPort] = process.argv.slice(2);
const ports = {};

function handle(req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  const parts = url.pathname.split('/').filter(Boolean);
  if (parts[0] === 'redirect') {
    const scheme = parts[1];
    const port = scheme === 'http' ? ports.http : ports.main;
    res.writeHead(302, { Location: `${scheme}://127.0.0.1:${port}/${parts.slice(2).join('/')}` });
    res.end();
    return;
  }
  const file = path.join(root, ...parts.map(decodeURIComponent));
  if (!file.startsWith(root + path.sep)) {
    res.writeHead(403);
    res.end();
    return;
  }
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404);
      res.end();
      return;
    }
    if (!url.searchParams.has('chunked')) {
      res.writeHead(200, { 'Content-Length': data.length });
      res.end(data);
      return;
    }
    res.writeHead(200);
    const piece = Math.max(1, Math.ceil(data.length / 7));
    for (let at = 0; at < data.length; at += piece) res.write(data.subarray(at, at + piece));
    res.end();
  });
}

function tls(name) {
  return {
    key: fs.readFileSync(path.join(certs, `${name}.key`)),
    cert: fs.readFileSync(path.join(certs, `${name}.pem`)),
  };
}

const servers = {
  main: https.createServer(tls('server'), handle),
  wrongHost: https.createServer(tls('wronghost'), handle),
  untrusted: https.createServer(tls('untrusted'), handle),
  http: http.createServer(handle),
};

let waiting = Object.keys(servers).length;
for (const [name, server] of Object.entries(servers)) {
  server.listen(name === 'main' && mainPort ? Number(mainPort) : 0, '127.0.0.1', () => {
    ports[name] = server.address().port;
    if (--waiting === 0) process.stdout.write(JSON.stringify(ports) + '\n');
  });
}

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
