'use strict';
// The manager's log keeps its history: a long line stays one line, control characters cannot
// corrupt the file, a loud source cannot rotate the others away, and a full disk never leaves half
// a line in the file.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tempHome, startManager, waitFor } = require('./helpers');
const { createLog, lineSplitter, MAX_LINE_BYTES, KEPT_LINES_PER_SOURCE } = require('../src/manager/log');

const MiB = 1024 * 1024;
const FILES = ['manager.log.3', 'manager.log.2', 'manager.log.1', 'manager.log'];
const PREFIX = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(manager|agent)\] (INFO|WARN|ERROR|OUT|ERR) /;

// Every line of the kept files, oldest file first.
function keptLines(dir) {
  return FILES.filter((f) => fs.existsSync(path.join(dir, f))).flatMap((f) => {
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    assert.ok(text === '' || text.endsWith('\n'), `${f} ends with a whole line`);
    return text.split('\n').slice(0, -1);
  });
}
const message = (line) => line.replace(PREFIX, '');

// Feeds `bytes` to the Agent's stdout as a pipe would: in chunks, cut anywhere.
function agentOutput(log, bytes, chunk = 65536) {
  const split = lineSplitter((line) => log.agentLine('stdout', line));
  for (let i = 0; i < bytes.length; i += chunk) split.push(bytes.subarray(i, i + chunk));
  split.end();
}

// A line over the cap is its start, never cut inside a character, and the count of what is left.
function assertCapped(name, input, shown) {
  const bytes = Buffer.byteLength(input);
  if (bytes <= MAX_LINE_BYTES) return assert.ok(shown === input, `${name}: kept whole`);
  const m = /^([^]*)…（已截断 (\d+) 字节）$/.exec(shown);
  assert.ok(m, `${name}: ends with the note (${JSON.stringify(shown.slice(-40))})`);
  const [, kept, left] = m;
  assert.ok(input.startsWith(kept) && !/[\ud800-\udbff]$/.test(kept), `${name}: the start of the line, whole characters`);
  assert.equal(Buffer.byteLength(kept) + Number(left), bytes, `${name}: N is the bytes left out`);
  assert.ok(Buffer.byteLength(shown) <= MAX_LINE_BYTES, `${name}: within the cap`);
  assert.ok(Buffer.byteLength(kept) > MAX_LINE_BYTES - 64, `${name}: cut no more than needed`);
}

test('one 10 MB line is one line with the bytes left out, and the earlier lines stay', () => {
  const dir = tempHome();
  const log = createLog({ dir });
  for (let i = 0; i < 100; i++) log.info(`pairing event ${i}`);
  const huge = 'x'.repeat(10 * MiB);
  agentOutput(log, Buffer.from(`${huge}\nthe next line\n`));
  log.close();
  const lines = keptLines(dir);
  assert.equal(lines.length, 102);
  assert.deepEqual(lines.slice(0, 100).map(message), Array.from({ length: 100 }, (_, i) => `pairing event ${i}`));
  assertCapped('10 MB', huge, message(lines[100]));
  assert.equal(message(lines[101]), 'the next line');
  assert.deepEqual(log.backlog(), lines, 'the live console shows what the file holds');
});

test('a real Agent printing one 10 MB line with controls: one line in manager.log, nothing lost around it', async () => {
  const home = tempHome();
  const agent = path.join(home, 'loud-agent.js');
  fs.writeFileSync(
    agent,
    `process.stdout.write('before\\n' + 'x'.repeat(${10 * MiB}) + '\\n' + 'after \\x00\\x1b[31m\\n');
     process.on('message', () => {});
     process.on('disconnect', () => process.exit(0));`,
  );
  const m = await startManager({ home, extraEnv: { BWC_AGENT_ENTRY: agent } });
  assert.equal((await m.request('POST', '/api/agent/start')).status, 200);
  await waitFor(() => m.logText().includes('[agent] OUT after '), 'the line after the long one');
  const dir = path.join(m.dataDir, 'logs');
  assert.deepEqual(fs.readdirSync(dir), ['manager.log'], 'not rotated');
  const lines = keptLines(dir);
  const agentLines = lines.filter((l) => l.includes('[agent] OUT '));
  assert.equal(agentLines.length, 3);
  assert.equal(message(agentLines[0]), 'before');
  assertCapped('10 MB from the Agent', 'x'.repeat(10 * MiB), message(agentLines[1]));
  assert.equal(message(agentLines[2]), 'after \\x00\\x1b[31m');
  assert.match(lines[0], /\[manager\] INFO manager starting/, 'the earlier lines stay');
});

test('a long line is cut between characters, from the Agent and from the manager', () => {
  const over = 'z'.repeat(100); // past the cap whatever comes before it
  const cases = [
    { name: 'exactly the cap', text: 'b'.repeat(MAX_LINE_BYTES) },
    { name: 'one byte over', text: 'b'.repeat(MAX_LINE_BYTES + 1) },
  ];
  for (const ch of ['é', '中', '😀']) {
    // The cut falls on every byte of a run of multi-byte characters, surrogate pairs included.
    for (let shift = 0; shift < 8; shift++) {
      const text = 'a'.repeat(MAX_LINE_BYTES - 48 - shift) + ch.repeat(20) + over;
      cases.push({ name: `${ch} shifted by ${shift}`, text });
    }
  }
  for (const c of cases) {
    for (const via of ['agent', 'manager']) {
      const log = createLog({ dir: tempHome() });
      if (via === 'agent') agentOutput(log, Buffer.from(`${c.text}\r\n`), 4093);
      else log.info(c.text);
      log.close();
      assert.equal(log.backlog().length, 1, `${c.name} via ${via}: one line`);
      assertCapped(`${c.name} via ${via}`, c.text, message(log.backlog()[0]));
    }
  }
});

test('control characters are written as visible escapes, the same in the file and the console', () => {
  const cases = [
    { name: 'NUL', text: 'a\x00b', shown: 'a\\x00b' },
    { name: 'terminal escape', text: '\x1b[31mred\x1b[0m', shown: '\\x1b[31mred\\x1b[0m' },
    { name: 'bell, backspace, form feed', text: '\x07\x08\x0c', shown: '\\x07\\x08\\x0c' },
    { name: 'a carriage return inside a line', text: 'ab\rc', shown: 'ab\\x0dc' },
    { name: 'DEL', text: 'x\x7fy', shown: 'x\\x7fy' },
    { name: 'C1 CSI and NEL', text: '\u009b2J\u0085', shown: '\\x9b2J\\x85' },
    { name: 'tab, text and backslashes kept', text: 'a\tb 中 😀 é \\x00 C:\\dir', shown: 'a\tb 中 😀 é \\x00 C:\\dir' },
  ];
  for (const c of cases) {
    for (const via of ['agent', 'manager']) {
      const dir = tempHome();
      const log = createLog({ dir });
      if (via === 'agent') agentOutput(log, Buffer.from(`${c.text}\n`), 3);
      else log.info(c.text);
      log.close();
      const raw = fs.readFileSync(path.join(dir, 'manager.log'));
      assert.ok(!raw.some((b) => (b < 0x20 && b !== 0x09 && b !== 0x0a) || b === 0x7f), `${c.name} via ${via}: no raw control`);
      assert.equal(message(keptLines(dir)[0]), c.shown, `${c.name} via ${via}`);
      assert.deepEqual(log.backlog(), keptLines(dir), `${c.name} via ${via}: the console shows the file's text`);
    }
  }
});

test('a flood from one source keeps the last lines of the others across rotations', () => {
  const maxBytes = 2 * MiB;
  const sources = {
    manager: (log, i) => log.info(`manager event ${i}`),
    'agent stdout': (log, i) => log.agentLine('stdout', `extension output ${i}`),
    'agent stderr': (log, i) => log.agentLine('stderr', `Agent error ${i}`),
  };
  const cases = [
    { name: 'an extension printing', flood: 'agent stdout' },
    { name: 'the manager', flood: 'manager' },
    { name: 'an extension printing after the manager started again', flood: 'agent stdout', restart: true },
  ];
  for (const c of cases) {
    const dir = tempHome();
    let log = createLog({ dir, maxBytes });
    const quiet = Object.keys(sources).filter((s) => s !== c.flood);
    const written = Object.fromEntries(quiet.map((s) => [s, []]));
    const quietLine = (s) => {
      const i = written[s].length;
      sources[s](log, i);
      written[s].push(message(log.backlog().at(-1)));
    };
    for (let i = 0; i < 1500; i++) for (const s of quiet) quietLine(s);
    if (c.restart) {
      log.close();
      log = createLog({ dir, maxBytes });
    }
    // About six files' worth of one source, with a quiet line now and then.
    for (let i = 0; i < 150000; i++) {
      sources[c.flood](log, `${i} ${'f'.repeat(40)}`);
      if (i % 20000 === 0) for (const s of quiet) quietLine(s);
    }
    log.close();

    const files = fs.readdirSync(dir).sort();
    assert.deepEqual(files, ['manager.log', 'manager.log.1', 'manager.log.2', 'manager.log.3'], c.name);
    for (const f of files) assert.ok(fs.statSync(path.join(dir, f)).size <= maxBytes, `${c.name}: ${f} within its size`);
    const kept = new Map();
    for (const line of keptLines(dir)) kept.set(message(line), (kept.get(message(line)) || 0) + 1);
    for (const s of quiet) {
      const last = written[s].slice(-KEPT_LINES_PER_SOURCE);
      const missing = last.filter((l) => kept.get(l) !== 1);
      assert.deepEqual(missing, [], `${c.name}: the last ${last.length} lines of ${s}, each once`);
    }
    assert.ok([...kept.keys()].some((l) => /^----- the last lines that the older files no longer hold/.test(l)), `${c.name}: the block is marked`);
  }
});

test('half a line left by an earlier run is not glued to the next line', () => {
  const dir = tempHome();
  fs.writeFileSync(path.join(dir, 'manager.log'), '2027-01-01 10:00:00.000 [agent] OUT cut short by a full d');
  const log = createLog({ dir });
  log.info('started again');
  log.close();
  assert.deepEqual(keptLines(dir).map(message), ['cut short by a full d', 'started again']);
});

// A tiny tmpfs in a private mount namespace, filled up while a log writes to it.
const isRoot = process.getuid() === 0;
const canMountTmpfs =
  isRoot && spawnSync('unshare', ['--mount', 'sh', '-c', 'mount -t tmpfs -o size=64k tmpfs /tmp']).status === 0;

// Runs in the namespace: fills the disk at `fillAt` (before the log opens or after its first line),
// writes lines that do not fit, frees the disk, writes again, and prints what it saw.
const fullDiskChild = `
const fs = require('node:fs');
const path = require('node:path');
const { createLog } = require(process.argv[1]);
const [dir, fillAt] = process.argv.slice(2);
const logs = path.join(dir, 'logs');
const filler = path.join(dir, 'filler');
const fill = () => {
  const fd = fs.openSync(filler, 'w');
  try {
    for (;;) fs.writeSync(fd, Buffer.alloc(4096, 1));
  } catch (err) {
    if (err.code !== 'ENOSPC') throw err;
  } finally {
    fs.closeSync(fd);
  }
};
const file = () => fs.readFileSync(path.join(logs, 'manager.log'), 'utf8');
if (fillAt === 'start') fill();
const log = createLog({ dir: logs });
if (fillAt === 'after one line') {
  log.info('before the disk is full');
  fill();
}
for (let i = 0; i < 5; i++) log.info('while full ' + i + ' ' + 'x'.repeat(6000));
const whileFull = { file: file(), backlog: log.backlog() };
fs.unlinkSync(filler);
log.info('after space came back');
log.info('and one more');
log.close();
process.stdout.write(JSON.stringify({ whileFull, after: { file: file(), backlog: log.backlog() } }));
`;

test('on a full disk the file holds whole lines only, and writing resumes when space returns', { skip: !canMountTmpfs && 'needs root and a tmpfs in a private mount namespace (unshare --mount)' }, () => {
  const cases = [
    { fillAt: 'start', before: [], cause: 'ENOSPC: no space left on device, write' },
    { fillAt: 'after one line', before: ['before the disk is full'], cause: /short write, \d+ of \d+ bytes: the disk may be full/ },
  ];
  for (const c of cases) {
    const dir = tempHome();
    const mount = 'mount -t tmpfs -o size=64k,mode=0700 tmpfs "$0" && exec "$@"';
    const run = spawnSync('unshare', ['--mount', 'sh', '-c', mount, dir, process.execPath, '-e', fullDiskChild, require.resolve('../src/manager/log'), dir, c.fillAt], {
      encoding: 'utf8',
      timeout: 60000,
      killSignal: 'SIGKILL',
    });
    assert.equal(run.status, 0, `${c.fillAt}: ${run.stderr || run.error}`);
    const { whileFull, after } = JSON.parse(run.stdout);
    const messages = (text) => text.split('\n').slice(0, -1).map(message);
    for (const text of [whileFull.file, after.file]) assert.ok(text.split('\n').slice(0, -1).every((l) => PREFIX.test(l)), `${c.fillAt}: whole lines only:\n${text}`);

    assert.deepEqual(messages(whileFull.file), c.before, c.fillAt);
    const told = whileFull.backlog.filter((l) => l.includes('cannot write'));
    assert.equal(told.length, 1, `${c.fillAt}: told once: ${told.join('\n')}`);
    const [, cause] = /cannot write \S+manager\.log \((.*)\); until it can be written again, the log is kept in memory only$/.exec(told[0]) || [];
    if (typeof c.cause === 'string') assert.equal(cause, c.cause, told[0]);
    else assert.match(cause, c.cause, told[0]);
    assert.equal(whileFull.backlog.filter((l) => l.includes('while full')).length, 5, `${c.fillAt}: the console still has every line`);

    assert.deepEqual(messages(after.file), [
      ...c.before,
      'after space came back',
      `${path.join(dir, 'logs', 'manager.log')} is written again: the 5 lines before the one above could not be written (${cause})`,
      'and one more',
    ]);
  }
});
