'use strict';
// The manager's log: a rotated file under ~/.brindlewood-console/logs/, a ring of the last lines
// for the live console's backlog, and listeners for new lines.
const fs = require('node:fs');
const path = require('node:path');

const BACKLOG_LINES = 2000;
const MAX_FILE_BYTES = 2 * 1024 * 1024;
const KEPT_FILES = 3; // manager.log.1 .. manager.log.3

function timestamp(d = new Date()) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return (
    `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ` +
    `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

function createLog({ dir, fileName = 'manager.log', maxBytes = MAX_FILE_BYTES }) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, fileName);
  const ring = [];
  const listeners = new Set();
  let fd = null;
  let size = 0;

  const open = () => {
    fd = fs.openSync(file, 'a', 0o600);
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
    if (ring.length > BACKLOG_LINES) ring.splice(0, ring.length - BACKLOG_LINES);
    writeFileLine(line);
    for (const fn of listeners) fn(line);
  };

  const write = (source, level, message) => {
    for (const part of String(message).split(/\r?\n/)) {
      if (part === '' && String(message) !== '') continue;
      emit(`${timestamp()} [${source}] ${level} ${part}`);
    }
  };

  open();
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

// Splits a byte stream into lines; a line longer than maxLine is cut so memory stays bounded.
function lineSplitter(onLine, maxLine = 16 * 1024) {
  let pending = '';
  return {
    push(chunk) {
      pending += chunk.toString('utf8');
      let idx;
      while ((idx = pending.indexOf('\n')) !== -1) {
        onLine(pending.slice(0, idx).replace(/\r$/, ''));
        pending = pending.slice(idx + 1);
      }
      while (pending.length > maxLine) {
        onLine(pending.slice(0, maxLine));
        pending = pending.slice(maxLine);
      }
    },
    end() {
      if (pending) onLine(pending);
      pending = '';
    },
  };
}

module.exports = { createLog, lineSplitter, timestamp, BACKLOG_LINES };
