'use strict';
// The folder access probe script, run the way the shell runs it: `<node> probe.cjs <target> <path>`
// with a temporary home folder.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const PROBE = process.env.BWC_PROBE_SCRIPT
  ?? path.join(__dirname, '..', '..', 'resources', 'permissions', 'probe.cjs');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc probe '));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs the probe and checks the contract: exit status 0, exactly one JSON object on standard
// output, with a status word and a detail text.
function runProbe(home, target, probePath) {
  const run = spawnSync(process.execPath, [PROBE, target, probePath], {
    env: { ...process.env, HOME: home },
    encoding: 'utf8',
    timeout: 10000,
  });
  assert.equal(run.status, 0, run.stderr);
  const answer = JSON.parse(run.stdout);
  assert.equal(typeof answer.status, 'string');
  assert.equal(typeof answer.detail, 'string');
  return answer;
}

test('a folder that can be written is granted and no test file remains', (t) => {
  const home = tempDir(t);
  const folder = path.join(home, '  folder with spaces ');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'keep.txt'), 'untouched');

  const answer = runProbe(home, 'custom', folder);

  assert.equal(answer.status, 'granted');
  assert.deepEqual(fs.readdirSync(folder), ['keep.txt']);
  assert.equal(fs.readFileSync(path.join(folder, 'keep.txt'), 'utf8'), 'untouched');
});

test('home folders are looked up under the home directory', (t) => {
  const home = tempDir(t);
  for (const name of ['Desktop', 'Documents', 'Downloads', 'Pictures', 'Movies', 'Library']) {
    fs.mkdirSync(path.join(home, name));
  }
  for (const target of ['desktop', 'documents', 'downloads', 'pictures', 'movies', 'library']) {
    assert.equal(runProbe(home, target, '').status, 'granted', target);
  }
  fs.rmSync(path.join(home, 'Movies'), { recursive: true });
  assert.equal(runProbe(home, 'movies', '').status, 'unavailable');
});

test('paths that cannot be tested are unavailable', (t) => {
  const home = tempDir(t);
  fs.writeFileSync(path.join(home, 'a-file'), '');
  const cases = [
    ['custom', path.join(home, 'missing')],
    ['custom', path.join(home, 'a-file')],
    ['custom', ''],
    ['custom', 'relative/folder'],
  ];
  for (const [target, probePath] of cases) {
    assert.equal(runProbe(home, target, probePath).status, 'unavailable', probePath);
  }
});

test('"~" in a custom path means the home directory', (t) => {
  const home = tempDir(t);
  fs.mkdirSync(path.join(home, 'work'));
  assert.equal(runProbe(home, 'custom', '~/work').status, 'granted');
});

test('full disk access is unavailable where no protected item exists', (t) => {
  const home = tempDir(t);
  if (fs.existsSync('/Library/Application Support/com.apple.TCC')) t.skip('a macOS system');
  assert.equal(runProbe(home, 'fda', '').status, 'unavailable');
});

test('an unknown target answers an error object', (t) => {
  const home = tempDir(t);
  assert.equal(runProbe(home, 'Desktop', '').status, 'error');
});
