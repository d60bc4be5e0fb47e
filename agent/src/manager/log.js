'use strict';
// The manager's log: a rotated file under ~/.brindlewood-console/logs/, a ring of the last lines
// for the live console's backlog, and listeners for new lines.
const fs = require('node:fs');
const path = require('node:path');
const { StringDecoder } = require('node:string_decoder');

const BACKLOG_LINES = 2000;
// The ring is bounded in bytes as well: 2000 long lines would otherwise hold tens of MB.
const BACKLOG_BYTES = 1024 * 1024;
const MAX_LINE_CHARS = 16 * 1024;
const MAX_FILE_BYTES = 2 * 1024 * 1024;
const KEPT_FILES = 3; // manager.log.1 .. manager.log.3

function timestamp(d = new Date()) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return (
    `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ` +
    `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

// Cuts `text` to at most `max` UTF-16 units without splitting a surrogate pair.
function cutAt(text, max) {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

// A request path as the log shows it: a client may send kilobytes of it, and every line of the log
// weighs on the live console's backlog.
const MAX_LOGGED_PATH = 200;
function loggedPath(p) {
  const text = String(p);
  return text.length > MAX_LOGGED_PATH ? `${cutAt(text, MAX_LOGGED_PATH)}…` : text;
}

function createLog({ dir, fileName = 'manager.log', maxBytes = MAX_FILE_BYTES, backlogBytes = BACKLOG_BYTES }) {
  const file = path.join(dir, fileName);
  const ring = [];
  let ringBytes = 0;
  const listeners = new Set();
  let fd = null;
  let size = 0;

  const open = () => {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    // A link planted in the file's place is not written through.
    const { O_WRONLY, O_APPEND, O_CREAT, O_NOFOLLOW } = fs.constants;
    fd = fs.openSync(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0o600);
    size = fs.fstatSync(fd).size;
  };

  const rotate = () => {
    fs.closeSync(fd);
    for (let i = KEPT_FILES - 1; i >= 1; i--) {
      try {
        fs.renameSync(`${file}.${i}`, `${file}.${i + 1}`);
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
    }
    fs.renameSync(file, `${file}.1`);
    open();
  };

  const writeFileLine = (line) => {
    if (fd === null) return;
    try {
      const buf = Buffer.from(`${line}\n`);
      if (size > 0 && size + buf.length > maxBytes) rotate();
      fs.writeSync(fd, buf);
      size += buf.length;
    } catch {
      // A full disk must not take the manager down; the ring and the live console still work.
    }
  };

  const emit = (line) => {
    ring.push(line);
    ringBytes += Buffer.byteLength(line);
    let drop = 0;
    while (ring.length - drop > BACKLOG_LINES || (ringBytes > backlogBytes && ring.length - drop > 1)) {
      ringBytes -= Buffer.byteLength(ring[drop]);
      drop++;
    }
    if (drop > 0) ring.splice(0, drop);
    writeFileLine(line);
    for (const fn of listeners) fn(line);
  };

  const write = (source, level, message) => {
    for (const part of String(message).split(/\r?\n/)) {
      if (part === '' && String(message) !== '') continue;
      emit(`${timestamp()} [${source}] ${level} ${cutAt(part, MAX_LINE_CHARS)}`);
    }
  };

  // Without its file (a full disk, a file in place of the folder) the log still keeps the ring and
  // feeds the live console; the reason goes into the ring.
  let fileProblem = null;
  try {
    open();
  } catch (err) {
    fd = null;
    fileProblem = `cannot open ${file} (${err.message}); this log is kept in memory only`;
  }
  if (fileProblem) write('manager', 'ERROR', fileProblem);
  return {
    file,
    info: (msg) => write('manager', 'INFO', msg),
    warn: (msg) => write('manager', 'WARN', msg),
    error: (msg) => write('manager', 'ERROR', msg),
    agentLine: (stream, line) => write('agent', stream === 'stderr' ? 'ERR' : 'OUT', line),
    backlog: () => ring.slice(),
    onLine(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    close() {
      if (fd !== null) fs.closeSync(fd);
      fd = null;
    },
  };
}

// Splits a byte stream into lines. The bytes are decoded as one stream, so a character split across
// two reads stays whole; a line longer than maxLine is cut so memory stays bounded.
function lineSplitter(onLine, maxLine = MAX_LINE_CHARS) {
  const decoder = new StringDecoder('utf8');
  let pending = '';
  const flushComplete = () => {
    let idx;
    while ((idx = pending.indexOf('\n')) !== -1) {
      onLine(pending.slice(0, idx).replace(/\r$/, ''));
      pending = pending.slice(idx + 1);
    }
    while (pending.length > maxLine) {
      const line = cutAt(pending, maxLine);
      onLine(line);
      pending = pending.slice(line.length);
    }
  };
  return {
    push(chunk) {
      pending += typeof chunk === 'string' ? chunk : decoder.write(chunk);
      flushComplete();
    },
    end() {
      pending += decoder.end();
      flushComplete();
      if (pending) onLine(pending);
      pending = '';
    },
  };
}

module.exports = { createLog, lineSplitter, loggedPath, timestamp, BACKLOG_LINES, BACKLOG_BYTES };
