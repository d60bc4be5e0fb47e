'use strict';
// Extensions changed by hand reach the Agent however the folder is followed: by change notification,
// by the periodic read where nothing is reported, by polling where no inotify watch can be set.
// A burst of changes is read once, not once per change.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { startManager, waitFor, extensionZip, manifest, HELLO_SOURCE, tempHome } = require('./helpers');
const { SETTLE_MS, MAX_DELAY_MS } = require('../src/manager/extension-watch');

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// Runs the manager in a user namespace of its own whose inotify watches are limited to `watches`.
const withWatchLimit = (watches) => [
  'unshare', '-Ur', 'sh', '-c', `echo ${watches} > /proc/sys/user/max_inotify_watches && exec "$@"`, 'sh',
];
const canLimitWatches = spawnSync(withWatchLimit(1)[0], [...withWatchLimit(1).slice(1), 'true']).status === 0;

const READ_ON_NOTIFICATION = /extensions folder changed \((\d+) notifications\)/g;
const FOUND_BY_PERIODIC_READ = 'extensions folder changed: found by the periodic read';
const NO_WATCH_LEFT = /cannot watch the extensions folder \(ENOSPC: .*\); reading it every second instead/;

const agentLines = (m, text) => m.logText().split('\n').filter((l) => l.includes(`[agent] OUT ${text}`)).length;
const listed = async (m, id) => (await m.request('GET', '/api/extensions')).json.extensions.find((e) => e.id === id);

// A trusted extension with a file in a subfolder, loaded by the running Agent.
async function trustedExtensionRunning(m) {
  assert.equal((await m.request('POST', '/api/agent/start')).status, 200);
  const zip = extensionZip({ id: 'hello' }, { 'lib/data.txt': 'reviewed\n' });
  const installed = await m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
  });
  assert.equal(installed.status, 200, installed.text);
  assert.equal((await m.request('POST', '/api/extensions/hello/approve')).status, 200);
  await waitFor(() => agentLines(m, 'extension hello v1.0.0 loaded') === 1, 'the Agent to load the trusted extension');
}

// Each change by hand, and what the Agent does about it. A folder replaced at once keeps its name
// but not its inode: the changes in the new one are reported too.
function handChanges(m) {
  const folder = path.join(m.dataDir, 'extensions', 'hello');
  const aside = path.join(m.home, 'hello-aside');
  const data = (root) => path.join(root, 'lib/data.txt');
  const LOADED = 'extension hello v1.0.0 loaded';
  const UNLOADED = 'extension hello unloaded';
  const replaceByEditedCopy = () => {
    fs.cpSync(folder, aside, { recursive: true });
    fs.appendFileSync(data(aside), 'edited\n');
    fs.rmSync(folder, { recursive: true });
    fs.renameSync(aside, folder);
  };
  const newVersion = () => fs.writeFileSync(path.join(folder, 'bwc-extension.json'), JSON.stringify(manifest({ id: 'hello', version: '1.0.1' })));
  return [
    { change: 'its folder moved away', make: () => fs.renameSync(folder, aside), agent: UNLOADED },
    { change: 'its folder moved back', make: () => fs.renameSync(aside, folder), agent: LOADED },
    { change: 'a file in a subfolder edited', make: () => fs.appendFileSync(data(folder), 'edited\n'), agent: UNLOADED },
    { change: 'the file as reviewed again', make: () => fs.writeFileSync(data(folder), 'reviewed\n'), agent: LOADED },
    { change: 'the folder replaced at once by an edited copy', make: replaceByEditedCopy, agent: UNLOADED },
    { change: "the copy's file as reviewed again", make: () => fs.writeFileSync(data(folder), 'reviewed\n'), agent: LOADED },
    { change: 'a new version in its manifest', make: newVersion, agent: UNLOADED },
  ];
}

test('extensions changed by hand reach the Agent however the folder is followed', async (t) => {
  const ways = [
    {
      way: 'change notification',
      extraEnv: {},
      // The periodic read is five minutes away: what is seen sooner was notified.
      followed: (log) => [...log.matchAll(READ_ON_NOTIFICATION)].length > 0 && !log.includes(FOUND_BY_PERIODIC_READ),
    },
    {
      way: 'the periodic read, with notification switched off',
      extraEnv: { BWC_TEST_EXTENSION_WATCH: 'off', BWC_TEST_EXTENSION_RESCAN_SECONDS: '1' },
      followed: (log) => log.includes(FOUND_BY_PERIODIC_READ) && ![...log.matchAll(READ_ON_NOTIFICATION)].length,
    },
    {
      way: 'polling, no inotify watch left at the start',
      skip: !canLimitWatches && 'needs unshare -U and a settable inotify limit',
      launcher: withWatchLimit(1),
      followed: (log) => NO_WATCH_LEFT.test(log),
    },
    {
      // Two watches at the start (the folder and the one above); the installed extension's two
      // folders find only one left.
      way: 'polling, the inotify watches running out after the start',
      skip: !canLimitWatches && 'needs unshare -U and a settable inotify limit',
      launcher: withWatchLimit(3),
      followed: (log) => log.includes('extensions folder watched for changes (2 folders)') && NO_WATCH_LEFT.test(log),
    },
  ];
  for (const w of ways) {
    await t.test(w.way, { skip: w.skip }, async () => {
      const m = await startManager({ extraEnv: w.extraEnv, launcher: w.launcher });
      await trustedExtensionRunning(m);
      for (const step of handChanges(m)) {
        const before = agentLines(m, step.agent);
        step.make();
        await waitFor(() => agentLines(m, step.agent) > before, `the Agent to follow ${step.change} (${step.agent})`);
      }
      assert.ok(w.followed(m.logText()), `followed by ${w.way}:\n${m.logText()}`);
      const last = await listed(m, 'hello');
      assert.deepEqual([last.version, last.approved], ['1.0.1', false]);
    });
  }
});

// A burst spread over time, as a copy or an unpacking writes it: read once for every second it
// lasts and once at its end, plus once for each pause long enough to end a burst.
test('a burst of changes is read once, not once per change', async () => {
  const home = tempHome();
  const folder = path.join(home, '.brindlewood-console', 'extensions', 'burst');
  const files = Array.from({ length: 30 }, (_, i) => path.join(folder, `part-${i % 3}`, `file-${i}.txt`));
  const writeManifest = (version) =>
    fs.writeFileSync(path.join(folder, 'bwc-extension.json'), JSON.stringify(manifest({ id: 'burst', version })));
  for (const part of new Set(files.map((f) => path.dirname(f)))) fs.mkdirSync(part, { recursive: true });
  fs.writeFileSync(path.join(folder, 'index.js'), HELLO_SOURCE);
  for (const f of files) fs.writeFileSync(f, 'first\n');
  writeManifest('1.0.0');
  // Present before the start: every folder of it is watched, and no read is pending.
  const m = await startManager({ home });
  assert.equal((await listed(m, 'burst')).version, '1.0.0');
  const readsBefore = [...m.logText().matchAll(READ_ON_NOTIFICATION)].length;

  const started = Date.now();
  let last = started;
  let pauses = 0;
  for (const f of files) {
    fs.writeFileSync(f, 'second\n');
    await new Promise((resolve) => setTimeout(resolve, 10));
    if (Date.now() - last > SETTLE_MS / 2) pauses++;
    last = Date.now();
  }
  writeManifest('2.0.0');
  const lasted = Date.now() - started;
  await waitFor(async () => (await listed(m, 'burst')).version === '2.0.0', 'the new version listed');
  const reads = [...m.logText().matchAll(READ_ON_NOTIFICATION)].slice(readsBefore);
  const notifications = reads.reduce((sum, r) => sum + Number(r[1]), 0);
  const allowed = 1 + Math.ceil(lasted / MAX_DELAY_MS) + pauses;
  assert.ok(reads.length <= allowed, `${reads.length} reads for ${notifications} notifications in ${lasted} ms (at most ${allowed})`);
  assert.ok(notifications >= files.length, `${notifications} notifications for ${files.length} files written`);
});
