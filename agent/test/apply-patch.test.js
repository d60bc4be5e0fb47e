'use strict';
// apply_patch: each patch either applies whole or changes nothing.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempHome } = require('./helpers');
const { applyPatch } = require('../src/hostwright/apply-patch');

const P = (...lines) => ['*** Begin Patch', ...lines, '*** End Patch', ''].join('\n');

// Files present before each case.
const START = {
  'a.txt': 'one\ntwo\nthree\n',
  'src/main.js': 'function main() {\n  return 1;\n}\n\nfunction other() {\n  return 1;\n}\n',
  'crlf.txt': 'x\r\ny\r\n',
};

function snapshot(dir) {
  const out = {};
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(r);
      else out[r] = fs.readFileSync(path.join(dir, r), 'utf8');
    }
  };
  walk('');
  return out;
}

function setUp() {
  const dir = tempHome();
  for (const [f, c] of Object.entries(START)) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.writeFileSync(path.join(dir, f), c);
  }
  return dir;
}

test('patches that apply', () => {
  const cases = [
    { name: 'add a file in a new folder', patch: P('*** Add File: new/b.txt', '+hi', '+there'), expect: { 'new/b.txt': 'hi\nthere\n' } },
    { name: 'delete a file', patch: P('*** Delete File: a.txt'), expect: { 'a.txt': undefined } },
    { name: 'update with context', patch: P('*** Update File: a.txt', '@@', ' one', '-two', '+TWO', ' three'), expect: { 'a.txt': 'one\nTWO\nthree\n' } },
    {
      name: 'the @@ line picks the second of two equal spots',
      patch: P('*** Update File: src/main.js', '@@ function other() {', '-  return 1;', '+  return 2;'),
      expect: { 'src/main.js': START['src/main.js'].replace(/return 1;\n}\n$/, 'return 2;\n}\n') },
    },
    { name: 'move and change', patch: P('*** Update File: a.txt', '*** Move to: b/moved.txt', '@@', '-one', '+ONE'), expect: { 'a.txt': undefined, 'b/moved.txt': 'ONE\ntwo\nthree\n' } },
    { name: 'append at end of file', patch: P('*** Update File: a.txt', '@@', ' three', '+four', '*** End of File'), expect: { 'a.txt': 'one\ntwo\nthree\nfour\n' } },
    { name: 'CRLF files keep CRLF', patch: P('*** Update File: crlf.txt', '-y', '+z'), expect: { 'crlf.txt': 'x\r\nz\r\n' } },
    { name: 'trailing spaces tolerated in context', patch: P('*** Update File: a.txt', ' one  ', '-two', '+2'), expect: { 'a.txt': 'one\n2\nthree\n' } },
    {
      name: 'several files at once',
      patch: P('*** Add File: c.txt', '+c', '*** Delete File: crlf.txt', '*** Update File: a.txt', '-three', '+3'),
      expect: { 'c.txt': 'c\n', 'crlf.txt': undefined, 'a.txt': 'one\ntwo\n3\n' },
    },
  ];
  for (const c of cases) {
    const dir = setUp();
    const out = applyPatch(c.patch, { cwd: dir });
    assert.match(out, /^Success/, c.name);
    const want = { ...START, ...c.expect };
    for (const k of Object.keys(want)) if (want[k] === undefined) delete want[k];
    assert.deepEqual(snapshot(dir), want, c.name);
  }
});

test('patches that fail change nothing', () => {
  const cases = [
    { name: 'no envelope', patch: '*** Add File: x\n+x\n', error: /must start with/ },
    { name: 'no end marker', patch: '*** Begin Patch\n*** Add File: x\n+x\n', error: /must end with/ },
    { name: 'empty patch', patch: P(), error: /no file operations/ },
    { name: 'add over an existing file', patch: P('*** Add File: z.txt', '+z', '*** Add File: a.txt', '+a'), error: /already exists/ },
    { name: 'delete a missing file', patch: P('*** Add File: z.txt', '+z', '*** Delete File: missing.txt'), error: /no such file/ },
    { name: 'update a missing file', patch: P('*** Update File: missing.txt', '-a', '+b'), error: /no such file/ },
    {
      name: 'a later hunk does not match',
      patch: P('*** Add File: z.txt', '+z', '*** Update File: a.txt', '-one', '+1', '*** Update File: src/main.js', '-nothing like this', '+x'),
      error: /does not match/,
    },
    { name: '@@ context not found', patch: P('*** Update File: a.txt', '@@ missing anchor', '-two', '+2'), error: /not found/ },
    { name: 'move onto an existing file', patch: P('*** Update File: a.txt', '*** Move to: crlf.txt', '-one', '+1'), error: /already exists/ },
    { name: 'same file twice', patch: P('*** Update File: a.txt', '-one', '+1', '*** Delete File: a.txt'), error: /more than once/ },
    { name: 'add lines without +', patch: P('*** Add File: z.txt', 'oops'), error: /must start with "\+"/ },
    { name: 'unknown line', patch: P('*** Rename File: a.txt'), error: /unexpected line/ },
    { name: 'hunk without change', patch: P('*** Update File: a.txt', ' one'), error: /changes nothing/ },
  ];
  for (const c of cases) {
    const dir = setUp();
    assert.throws(() => applyPatch(c.patch, { cwd: dir }), c.error, c.name);
    assert.deepEqual(snapshot(dir), START, c.name);
  }
});

test('a write that fails midway removes what it staged and the folders it made', () => {
  const dir = setUp();
  // Such a name fits the file system, but its temporary sibling does not: writing fails late.
  const long = 'L'.repeat(250);
  fs.writeFileSync(path.join(dir, long), 'long\n');
  const before = snapshot(dir);
  const patch = P('*** Add File: deep/new/file.txt', '+x', '*** Update File: a.txt', '-one', '+1', `*** Update File: ${long}`, '-long', '+LONG');
  assert.throws(() => applyPatch(patch, { cwd: dir }), /nothing was changed/);
  assert.deepEqual(snapshot(dir), before);
  assert.equal(fs.existsSync(path.join(dir, 'deep')), false);
});

test('cwd must be an absolute existing folder', () => {
  assert.throws(() => applyPatch(P('*** Add File: x', '+x'), { cwd: 'relative' }), /absolute path/);
});
