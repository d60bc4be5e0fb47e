'use strict';
// The manager's log: a rotated file under ~/.brindlewood-console/logs/, a ring of the last lines
// for the live console's backlog, and listeners for new lines.
//
// A line is the same text in the file, the ring and the live console, so that what is copied from
// the console is what the file holds:
// - At most MAX_LINE_BYTES of UTF-8 as it came in. A longer line keeps its start, cut between two
//   characters, followed by "…（已截断 N 字节）", N being the number of bytes left out. The Agent's
//   output is measured as it streams in, so the cap holds before decoding and escaping.
// - Control characters (C0 but the tab, DEL, C1) are then written as \xHH: a NUL or a terminal
//   escape printed by an extension neither turns the file into binary nor drives the terminal it
//   is read in. A backslash stays as it is: the escapes are there to be read, not decoded back.
//
// The file is written in whole lines or not at all: a write that fails or is short (a full disk) is
// cut back to the file's size before it, reported once, and tried again with the next line.
//
// Rotation keeps history from one loud source from pushing out the others: the last lines of every
// source (the manager, the Agent's stdout, the Agent's stderr) that the kept files no longer hold
// open the new file, in a marked block. The Agent's stdout carries the extensions' output too:
// nothing finer tells them apart. On disk the log takes at most four files of MAX_FILE_BYTES (a
// line alone over that size aside).
const fs = require('node:fs');
const path = require('node:path');

const BACKLOG_LINES = 2000;
// The ring is bounded in bytes as well: 2000 long lines would otherwise hold tens of MB.
const BACKLOG_BYTES = 1024 * 1024;
const MAX_LINE_BYTES = 16 * 1024; // the note about a cut included
const MAX_FILE_BYTES = 2 * 1024 * 1024;
const KEPT_FILES = 3; // manager.log.1 .. manager.log.3
// What a rotation keeps of each source: its last lines, within a share of a file, so that the
// kept lines of all sources together take at most three eighths of the new file.
const KEPT_LINES_PER_SOURCE = 1000;
const KEPT_SHARE_PER_SOURCE = 1 / 8;

const truncatedNote = (n) => `…（已截断 ${n} 字节）`;
const NOTE_ROOM = Buffer.byteLength(truncatedNote(Number.MAX_SAFE_INTEGER));

const TIMESTAMP_LENGTH = 'YYYY-MM-DD HH:MM:SS.mmm'.length;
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

// Where to cut UTF-8 bytes at most at `at` without splitting a character: back from `at` past the
// continuation bytes of the character that `at` falls in (at most three of them).
function charBoundary(bytes, at) {
  let i = at;
  while (i > 0 && at - i < 3 && i < bytes.length && (bytes[i] & 0xc0) === 0x80) i--;
  return i;
}

// `text` within MAX_LINE_BYTES, with the note about what was cut.
function capLine(text, max = MAX_LINE_BYTES) {
  if (text.length * 3 <= max) return text; // no UTF-16 unit takes more than 3 bytes
  const bytes = Buffer.from(text);
  if (bytes.length <= max) return text;
  const cut = charBoundary(bytes, max - NOTE_ROOM);
  return bytes.toString('utf8', 0, cut) + truncatedNote(bytes.length - cut);
}

const CONTROLS = /[\x00-\x08\x0a-\x1f\x7f-\x9f]/g;
const escapeControls = (text) => text.replace(CONTROLS, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);

// A request path as the log shows it: a client may send kilobytes of it, and every line of the log
// weighs on the live console's backlog.
const MAX_LOGGED_PATH = 200;
function loggedPath(p) {
  const text = String(p);
  return text.length > MAX_LOGGED_PATH ? `${cutAt(text, MAX_LOGGED_PATH)}…` : text;
}

// The last lines of one source written to the file, oldest first, within a number and a size.
function recentLines(maxLines, maxBytes) {
  const entries = [];
  let bytes = 0;
  return {
    entries,
    push(entry) {
      entries.push(entry);
      bytes += entry.bytes;
      while (entries.length > maxLines || (bytes > maxBytes && entries.length > 0)) bytes -= entries.shift().bytes;
    },
  };
}

// Which lines of each source a file holds: per source, ranges of line numbers [first, last].
function fileContents() {
  const ranges = new Map();
  return {
    add(source, seq) {
      let r = ranges.get(source);
      if (!r) ranges.set(source, (r = []));
      const last = r[r.length - 1];
      if (last && last[1] === seq - 1) last[1] = seq;
      else r.push([seq, seq]);
    },
    has: (source, seq) => (ranges.get(source) || []).some(([a, b]) => seq >= a && seq <= b),
  };
}

// The log file and its older files, written in whole lines. Throws when a line cannot be written;
// the file then holds what it held before. `sourceOf` tells the source of a line found in the files
// at start (null for none).
function rotatingFile({ dir, file, maxBytes, sourceOf }) {
  let fd = null;
  let size = 0;
  // The file holds part of a line that could not be cut off: the next write starts a line first.
  let torn = false;
  // What each file holds, the current one first, and the last lines of every source.
  let files = Array.from({ length: KEPT_FILES + 1 }, fileContents);
  const recent = new Map(); // source -> recentLines
  const seqs = new Map(); // source -> number of its last line
  let order = 0;

  const open = () => {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    // A link planted in the file's place is not written through.
    const { O_WRONLY, O_APPEND, O_CREAT, O_NOFOLLOW } = fs.constants;
    fd = fs.openSync(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0o600);
    size = fs.fstatSync(fd).size;
  };

  const close = () => {
    if (fd !== null) fs.closeSync(fd);
    fd = null;
  };

  const append = (text) => {
    if (fd === null) open();
    const bytes = Buffer.from(torn ? `\n${text}` : text);
    const before = size;
    let failure = null;
    try {
      const written = fs.writeSync(fd, bytes);
      if (written < bytes.length) failure = new Error(`short write, ${written} of ${bytes.length} bytes: the disk may be full`);
    } catch (err) {
      failure = err;
    }
    if (failure) {
      cutBack(before, failure);
      throw failure;
    }
    size += bytes.length;
    torn = false;
  };

  const cutBack = (before, failure) => {
    try {
      fs.ftruncateSync(fd, before);
    } catch (err) {
      // Part of the line may be left: the next one starts on a line of its own. The size is then
      // a guess, which only moves the next rotation.
      torn = true;
      failure.message += `; ${file} cannot be cut back to its last whole line either (${err.message})`;
    }
  };

  const rotate = () => {
    close();
    for (let i = KEPT_FILES - 1; i >= 0; i--) {
      const from = i === 0 ? file : `${file}.${i}`;
      try {
        fs.renameSync(from, `${file}.${i + 1}`);
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
    }
    files = [fileContents(), ...files.slice(0, KEPT_FILES)];
    size = 0;
    torn = false;
    carryForward();
  };

  // Opens the new file with the last lines of each source that no kept file holds any longer.
  const carryForward = () => {
    const missing = [];
    for (const [source, lines] of recent) {
      for (const e of lines.entries) if (!files.some((f) => f.has(source, e.seq))) missing.push({ source, ...e });
    }
    if (missing.length === 0) return;
    missing.sort((a, b) => a.order - b.order);
    const counts = new Map();
    for (const { source } of missing) counts.set(source, (counts.get(source) || 0) + 1);
    const which = [...counts].map(([s, n]) => `${n} of ${s}`).join(', ');
    const note = (text) => `${timestamp()} [manager] INFO ----- ${text} -----\n`;
    append(
      note(`the last lines that the older files no longer hold, kept across the rotation: ${which}`) +
        missing.map((e) => `${e.line}\n`).join('') +
        note('end of the lines kept across the rotation'),
    );
    for (const e of missing) files[0].add(e.source, e.seq);
  };

  // A line now in files[index].
  const remember = (line, source, index) => {
    const seq = (seqs.get(source) || 0) + 1;
    seqs.set(source, seq);
    files[index].add(source, seq);
    if (!recent.has(source)) recent.set(source, recentLines(KEPT_LINES_PER_SOURCE, maxBytes * KEPT_SHARE_PER_SOURCE));
    recent.get(source).push({ seq, order: order++, line, bytes: Buffer.byteLength(line) + 1 });
  };

  const write = (line, source) => {
    const text = `${line}\n`;
    if (size > 0 && size + Buffer.byteLength(text) > maxBytes) rotate();
    append(text);
    remember(line, source, 0);
  };

  // The lines of earlier runs, so that a rotation soon after a start keeps their last lines too.
  // The files hold lines kept across rotations ahead of newer ones: they are taken in the order of
  // their times. A file that cannot be read is reported, and the log goes on without its lines.
  const readKept = () => {
    const problems = [];
    const found = [];
    for (let index = KEPT_FILES; index >= 0; index--) {
      const name = index === 0 ? file : `${file}.${index}`;
      let text;
      try {
        text = readTail(name, maxBytes);
      } catch (err) {
        if (err.code !== 'ENOENT') problems.push(`cannot read ${name} (${err.message}); its last lines are not kept across rotations`);
        continue;
      }
      // An earlier run may have left half a line (a full disk before lines were written whole).
      if (index === 0 && text !== '' && !text.endsWith('\n')) torn = true;
      for (const line of text.split('\n').slice(0, -1)) {
        const source = sourceOf(line);
        if (source) found.push({ line, source, index, at: line.slice(0, TIMESTAMP_LENGTH) });
      }
    }
    found.sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
    for (const { line, source, index } of found) remember(line, source, index);
    return problems;
  };

  open();
  const problems = readKept();
  return { write, close, problems };
}

// The whole lines in the last `max` bytes of a file. A link in its place is not followed.
function readTail(name, max) {
  const fd = fs.openSync(name, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  try {
    const { size } = fs.fstatSync(fd);
    const length = Math.min(size, max);
    const bytes = Buffer.alloc(length);
    let got = 0;
    while (got < length) {
      const n = fs.readSync(fd, bytes, got, length - got, size - length + got);
      if (n === 0) break;
      got += n;
    }
    const text = bytes.subarray(0, got).toString('utf8');
    return size > length ? text.slice(text.indexOf('\n') + 1) : text;
  } finally {
    fs.closeSync(fd);
  }
}

// The source a line of the file belongs to across rotations; none for the marks of a kept block.
const LINE_START = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(manager|agent)\] (\w+) (-----)?/;
function sourceOf(line) {
  const m = LINE_START.exec(line);
  if (!m || m[3]) return null;
  if (m[1] === 'manager') return 'manager';
  return m[2] === 'ERR' ? 'agent stderr' : 'agent stdout';
}

function createLog({ dir, fileName = 'manager.log', maxBytes = MAX_FILE_BYTES, backlogBytes = BACKLOG_BYTES }) {
  const file = path.join(dir, fileName);
  const ring = [];
  let ringBytes = 0;
  const listeners = new Set();
  let out = null;
  // Since a write failed: how many lines the file missed, and why the first one did; null while
  // the file is written.
  let unwritten = null;

  // Into the ring and to the live console.
  const show = (line) => {
    ring.push(line);
    ringBytes += Buffer.byteLength(line);
    let drop = 0;
    while (ring.length - drop > BACKLOG_LINES || (ringBytes > backlogBytes && ring.length - drop > 1)) {
      ringBytes -= Buffer.byteLength(ring[drop]);
      drop++;
    }
    if (drop > 0) ring.splice(0, drop);
    for (const fn of listeners) fn(line);
  };

  // A failure is reported once, in the ring and the live console; every line tries the file again,
  // and the first one written says how many were missed.
  const writeFileLine = (line, source) => {
    if (out === null) return null;
    try {
      out.write(line, source);
    } catch (err) {
      if (unwritten === null) {
        unwritten = { count: 0, cause: err.message };
        show(`${timestamp()} [manager] ERROR cannot write ${file} (${err.message}); until it can be written again, the log is kept in memory only`);
      }
      unwritten.count++;
      return null;
    }
    const missed = unwritten;
    unwritten = null;
    return missed;
  };

  const emit = (line, source) => {
    const missed = writeFileLine(line, source);
    show(line);
    if (missed !== null) {
      write('manager', 'WARN', `${file} is written again: the ${missed.count} lines before the one above could not be written (${missed.cause})`);
    }
  };

  const write = (source, level, message, channel = source) => {
    const text = String(message);
    for (const part of text.split(/\r?\n/)) {
      if (part === '' && text !== '') continue;
      emit(`${timestamp()} [${source}] ${level} ${escapeControls(capLine(part))}`, channel);
    }
  };

  // Without its file (a full disk, a file in place of the folder) the log still keeps the ring and
  // feeds the live console; the reason goes into the ring.
  let fileProblem = null;
  try {
    out = rotatingFile({ dir, file, maxBytes, sourceOf });
  } catch (err) {
    fileProblem = `cannot open ${file} (${err.message}); this log is kept in memory only`;
  }
  if (fileProblem) write('manager', 'ERROR', fileProblem);
  for (const problem of out ? out.problems : []) write('manager', 'WARN', problem);
  return {
    file,
    info: (msg) => write('manager', 'INFO', msg),
    warn: (msg) => write('manager', 'WARN', msg),
    error: (msg) => write('manager', 'ERROR', msg),
    // The Agent's two streams are kept apart across rotations: an extension flooding its output does
    // not push the Agent's errors out of the kept files.
    agentLine: (stream, line) => write('agent', stream === 'stderr' ? 'ERR' : 'OUT', line, stream === 'stderr' ? 'agent stderr' : 'agent stdout'),
    backlog: () => ring.slice(),
    onLine(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    close() {
      if (out !== null) out.close();
      out = null;
    },
  };
}

// Splits a byte stream into lines. A line is decoded once it is whole, so a character split across
// two reads stays whole. Past `maxBytes` the rest of a line is only counted until its end, so memory
// stays bounded whatever a program prints: the line then ends with the note about the cut.
function lineSplitter(onLine, maxBytes = MAX_LINE_BYTES) {
  const keep = Math.max(0, maxBytes - NOTE_ROOM);
  let parts = [];
  let held = 0; // bytes of the line kept so far
  let dropped = 0; // bytes of the line left out, once it is too long
  let last = -1; // the line's last byte, for a \r before its newline

  const take = (bytes) => {
    if (bytes.length === 0) return;
    last = bytes[bytes.length - 1];
    if (dropped > 0) {
      dropped += bytes.length;
      return;
    }
    const room = maxBytes + 1 - held; // one more for a \r before the newline
    if (bytes.length <= room) {
      parts.push(bytes);
      held += bytes.length;
      return;
    }
    // Too long: cut back to leave room for the note; the byte after the cut tells whether it falls
    // inside a character.
    const head = Buffer.concat([...parts, bytes.subarray(0, room)]);
    const cut = charBoundary(head, keep);
    parts = [head.subarray(0, cut)];
    dropped = held + bytes.length - cut;
    held = cut;
  };

  const finish = () => {
    let text = Buffer.concat(parts).toString('utf8');
    let left = dropped;
    if (left > 0 && last === 0x0d) left--;
    else if (left === 0) text = text.replace(/\r$/, '');
    // Over the cap by the byte kept for a \r, or by bytes that are not UTF-8 and decode to a longer
    // replacement character.
    const max = left > 0 ? keep : maxBytes;
    if (Buffer.byteLength(text) > max) {
      const bytes = Buffer.from(text);
      const cut = charBoundary(bytes, keep);
      left += bytes.length - cut;
      text = bytes.toString('utf8', 0, cut);
    }
    parts = [];
    held = 0;
    dropped = 0;
    last = -1;
    onLine(left > 0 ? text + truncatedNote(left) : text);
  };

  return {
    push(chunk) {
      const bytes = typeof chunk === 'string' ? Buffer.from(chunk) : chunk;
      let start = 0;
      for (let nl; (nl = bytes.indexOf(0x0a, start)) !== -1; start = nl + 1) {
        take(bytes.subarray(start, nl));
        finish();
      }
      take(bytes.subarray(start));
    },
    end() {
      if (held > 0 || dropped > 0) finish();
    },
  };
}

module.exports = {
  createLog,
  lineSplitter,
  loggedPath,
  timestamp,
  truncatedNote,
  BACKLOG_LINES,
  BACKLOG_BYTES,
  MAX_LINE_BYTES,
  NOTE_ROOM,
  KEPT_LINES_PER_SOURCE,
};
