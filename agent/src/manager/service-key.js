'use strict';
// The local service's per-user key. Any process on the machine can reach 127.0.0.1, and Host and
// Origin checks stop web pages only: a request must also carry the key that the manager writes at
// every start into a file only this user can read (the console reads it there and hands it to its
// own page). HTTP requests send it as `Authorization: Bearer <key>`; the live log WebSocket, where
// a page cannot set headers, offers it as the subprotocol `bwc.key.<key>` beside `bwc.log`.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic } = require('../common/atomic-file');

const { portFile: PORT_FILE_NAME } = require('../common/local-service');

const KEY_FILE_NAME = 'service-key';
const LOG_PROTOCOL = 'bwc.log';
const KEY_PROTOCOL_PREFIX = 'bwc.key.';
const KEY_REQUIRED = '需要本机密钥';
// The key is written as this many lower-case hex characters (the console checks the same form).
const KEY_HEX_DIGITS = 64;

// 256 random bits.
function newServiceKey() {
  return crypto.randomBytes(KEY_HEX_DIGITS / 2).toString('hex');
}

// The folder stays private to the user (it may have been created with a wider mode), and the key
// is written to a fresh 0600 file that is renamed over the old one: a symlink in its place is
// replaced, never followed, and no reader sees a partial key.
function writeServiceKey(home, key) {
  const info = fs.lstatSync(home);
  if (!info.isDirectory()) throw new Error(`${home} is not a folder`);
  if ((info.mode & 0o077) !== 0) fs.chmodSync(home, 0o700);
  writeFileAtomic(path.join(home, KEY_FILE_NAME), key, 0o600);
}

// The port the service took, beside the key and in the same way: the console reads it before it
// hands the key out, and the page sends its requests there. Written before the key, so a console
// that sees the new key sees this manager's port too.
function writeServicePort(home, port) {
  writeFileAtomic(path.join(home, PORT_FILE_NAME), String(port), 0o600);
}

// Compared as digests, so neither the content nor the length of a wrong key changes the time taken.
function keyMatches(key, offered) {
  if (typeof offered !== 'string') return false;
  const digest = (text) => crypto.createHash('sha256').update(text).digest();
  return crypto.timingSafeEqual(digest(key), digest(offered));
}

function bearerKey(req) {
  const match = /^Bearer +(\S+) *$/i.exec(String(req.headers.authorization || ''));
  return match ? match[1] : undefined;
}

function offeredProtocols(req) {
  return String(req.headers['sec-websocket-protocol'] || '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
}

function httpRequestHasKey(req, key) {
  return keyMatches(key, bearerKey(req));
}

// The live log upgrade must offer `bwc.log` and the key as `bwc.key.<key>`.
function upgradeHasKey(req, key) {
  const protocols = offeredProtocols(req);
  const offered = protocols.find((p) => p.startsWith(KEY_PROTOCOL_PREFIX));
  return protocols.includes(LOG_PROTOCOL) && keyMatches(key, offered && offered.slice(KEY_PROTOCOL_PREFIX.length));
}

// The server answers with `bwc.log` alone: the key is never echoed back.
function selectLogProtocol(protocols) {
  return protocols.has(LOG_PROTOCOL) ? LOG_PROTOCOL : false;
}

module.exports = {
  KEY_FILE_NAME,
  PORT_FILE_NAME,
  LOG_PROTOCOL,
  KEY_PROTOCOL_PREFIX,
  KEY_REQUIRED,
  KEY_HEX_DIGITS,
  newServiceKey,
  writeServiceKey,
  writeServicePort,
  httpRequestHasKey,
  upgradeHasKey,
  selectLogProtocol,
};
