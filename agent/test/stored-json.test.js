'use strict';
// The stored settings, the configuration and the extension state, read in one table of damaged
// files: each is kept aside as it was, the program goes on as its policy says (the configuration
// starts unpaired, the extension state closed, and that closed state is on disk for the next
// start), the user is told once, and the next save keeps no further copy. Then what the two share:
// a file read but not taken in whole is kept before it is replaced, and one that cannot be set aside
// is kept before the first save.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tempHome } = require('./helpers');
const { READ_ONLY, withMounts, mountsUnavailable } = require('./private-mounts');
const { openConfig } = require('../src/manager/config');
const { openExtensionState } = require('../src/manager/extension-state');

const PAIRED = {
  deviceId: 'device-1',
  serverUrl: 'http://127.0.0.1:9',
  token: 'a-device-token-of-some-length',
  pairedAt: '2026-01-01T00:00:00.000Z',
};
const APPROVED = { version: '1.0.0', sha256: 'ab'.repeat(32), at: '2026-01-01T00:00:00.000Z' };
// The user switched apply-patch off and trusted hello-tools.
const DECIDED = { extensions: { 'apply-patch': { enabled: false, approved: null }, 'hello-tools': { enabled: true, approved: APPROVED } } };

const silentLog = () => {
  const lines = [];
  const line = (level) => (text) => lines.push(`${level} ${text}`);
  return { lines, info: line('INFO'), warn: line('WARN'), error: line('ERROR') };
};

// Each store as the manager opens it: what it says in the activities, and its value in short.
const STORES = {
  configuration: {
    name: 'config.json',
    good: JSON.stringify(PAIRED, null, 2),
    open(file) {
      const store = openConfig(file, silentLog());
      return { said: store.notice ? [store.notice] : [], short: () => shortConfig(store.current), save: () => store.update({ serverUrl: 'http://127.0.0.1:10' }, '服务器地址') };
    },
    // A damaged configuration: the device starts unpaired, with a new id saved at once.
    afterDamage: { paired: false, idKept: false, serverUrl: null },
    said: (aside) => `配置文件无法读取，已另存为 ${aside}，设备需要重新配对`,
  },
  'extension state': {
    name: 'extensions-state.json',
    good: `${JSON.stringify(DECIDED, null, 2)}\n`,
    open(file) {
      const said = [];
      const state = openExtensionState(file, { log: silentLog(), activity: (t) => said.push(t) });
      return { said, short: () => shortState(state), save: () => state.change('apply-patch', { enabled: true }, '扩展开关') };
    },
    // A damaged state fails closed: the built-in that changes files off, nothing trusted.
    afterDamage: { 'apply-patch': false, 'device-health': true, 'hello-tools trusted': false },
    said: (aside) => `扩展状态文件已损坏，已另存为 ${aside}；文件补丁已关闭，所有扩展需重新信任`,
  },
};
const shortConfig = (c) => ({ paired: !!c.token, idKept: c.deviceId === PAIRED.deviceId, serverUrl: c.serverUrl });
const shortState = (s) => ({
  'apply-patch': s.entry('apply-patch').enabled,
  'device-health': s.entry('device-health').enabled,
  'hello-tools trusted': s.entry('hello-tools').approved !== null,
});

const DAMAGE = [
  { name: 'cut to half its size', write: (file, good) => fs.writeFileSync(file, good.slice(0, Math.floor(good.length / 2))) },
  { name: 'emptied', write: (file) => fs.writeFileSync(file, '') },
  { name: 'not JSON', write: (file) => fs.writeFileSync(file, 'apply-patch: off\n') },
  { name: 'not an object', write: (file) => fs.writeFileSync(file, '[]') },
  { name: 'JSON null', write: (file) => fs.writeFileSync(file, 'null') },
  {
    name: 'wrong types',
    only: 'extension state', // a configuration's fields that are not valid count as not set (below)
    write: (file) => fs.writeFileSync(file, JSON.stringify({ extensions: { 'apply-patch': { enabled: 'false' }, 'hello-tools': { enabled: 1, approved: 'yes' } } })),
  },
  { name: 'an extension id that is not valid', only: 'extension state', write: (file) => fs.writeFileSync(file, JSON.stringify({ extensions: { '../x': { enabled: true } } })) },
  { name: 'a folder in its place', write: (file) => fs.mkdirSync(file) },
];

const asideOf = (dir, name) => fs.readdirSync(dir).filter((f) => f.startsWith(`${name}.broken-`));
// What a path holds: a file's text, or 'a folder'.
const contentOf = (p) => (fs.statSync(p).isDirectory() ? 'a folder' : fs.readFileSync(p, 'utf8'));

test('a damaged stored file is kept aside as it was and the program goes on as its policy says, also after a restart', async (t) => {
  for (const [storeName, store] of Object.entries(STORES)) {
    for (const damage of DAMAGE.filter((d) => !d.only || d.only === storeName)) {
      await t.test(`${storeName}: ${damage.name}`, () => {
        const dir = tempHome();
        const file = path.join(dir, store.name);
        damage.write(file, store.good);
        const damaged = contentOf(file);

        const opened = store.open(file);
        assert.deepEqual(opened.short(), store.afterDamage);
        const aside = asideOf(dir, store.name);
        assert.equal(aside.length, 1, 'kept aside once');
        assert.equal(contentOf(path.join(dir, aside[0])), damaged, 'the damaged file kept as it was');
        assert.deepEqual(opened.said, [store.said(aside[0])]);

        // What the program went on with is on disk: the next start takes it, silently.
        const again = store.open(file);
        assert.deepEqual([again.short(), again.said], [store.afterDamage, []]);
        again.save();
        assert.deepEqual(asideOf(dir, store.name), aside, 'no further copy');
        assert.deepEqual(fs.readdirSync(dir).filter((f) => f.includes('.previous-')), []);
      });
    }
  }
});

test('a file read but not taken in whole is kept beside it before it is first replaced', async (t) => {
  const rows = [
    {
      name: 'a configuration with an address that is not valid and a field it does not know',
      store: 'configuration',
      content: JSON.stringify({ ...PAIRED, serverUrl: '127.0.0.1:9', note: 'mine' }),
      short: { paired: true, idKept: true, serverUrl: null },
      saved: { paired: true, idKept: true, serverUrl: 'http://127.0.0.1:10' },
      kept: true,
    },
    {
      name: 'a configuration as written',
      store: 'configuration',
      content: JSON.stringify(PAIRED),
      short: { paired: true, idKept: true, serverUrl: PAIRED.serverUrl },
      saved: { paired: true, idKept: true, serverUrl: 'http://127.0.0.1:10' },
      kept: false,
    },
    {
      name: 'an extension state as written',
      store: 'extension state',
      content: JSON.stringify(DECIDED),
      short: { 'apply-patch': false, 'device-health': true, 'hello-tools trusted': true },
      saved: { 'apply-patch': true, 'device-health': true, 'hello-tools trusted': true },
      kept: false,
    },
  ];
  for (const row of rows) {
    await t.test(row.name, () => {
      const store = STORES[row.store];
      const dir = tempHome();
      const file = path.join(dir, store.name);
      fs.writeFileSync(file, row.content, { mode: 0o600 });
      const opened = store.open(file);
      assert.deepEqual([opened.short(), opened.said], [row.short, []]);
      assert.equal(fs.readFileSync(file, 'utf8'), row.content, 'read, not rewritten');
      opened.save();
      opened.save();
      assert.deepEqual(store.open(file).short(), row.saved, 'the save on disk, the rest kept');
      const kept = fs.readdirSync(dir).filter((f) => f !== store.name);
      assert.deepEqual(kept.map((f) => fs.readFileSync(path.join(dir, f), 'utf8')), row.kept ? [row.content] : []);
      if (row.kept) assert.match(kept[0], new RegExp(`^${store.name}\\.previous-\\d+$`));
    });
  }
});

// Opens the store in a private mount namespace where its folder is read-only, then makes it
// writable again and saves: prints what was said, the folder after the open, and after the save.
const READ_ONLY_THEN_SAVE = `
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const [dir, file, which] = process.argv.slice(1);
const log = { info() {}, warn() {}, error() {} };
const said = [];
let save;
if (which === 'configuration') {
  const store = require(${JSON.stringify(require.resolve('../src/manager/config'))}).openConfig(file, log);
  said.push(store.notice);
  save = () => store.update({ serverUrl: 'http://127.0.0.1:10' }, '服务器地址');
} else {
  const state = require(${JSON.stringify(require.resolve('../src/manager/extension-state'))}).openExtensionState(file, { log, activity: (t) => said.push(t) });
  save = () => state.change('apply-patch', { enabled: true }, '扩展开关');
}
const afterOpen = fs.readdirSync(dir).sort();
execFileSync('mount', ['-o', 'remount,bind,rw', dir]);
save();
const afterSave = fs.readdirSync(dir).sort().map((f) => [f.replace(/-\\d+$/, '-<ms>'), fs.readFileSync(dir + '/' + f, 'utf8')]);
process.stdout.write(JSON.stringify({ said, afterOpen, afterSave }));
`;

// The program below makes the folder writable again in the same namespace.
const READ_ONLY_THEN_WRITABLE = `${READ_ONLY} && mount -o remount,bind,rw "$0"`;
test('a damaged file that cannot be set aside is left in place and kept before the first save', { skip: mountsUnavailable(READ_ONLY_THEN_WRITABLE) }, async (t) => {
  const rows = [
    { store: 'configuration', said: '配置文件无法读取，设备需要重新配对（原文件保留未动）', keptAs: 'config.json.previous-<ms>' },
    { store: 'extension state', said: '扩展状态文件已损坏（暂时无法另存）；文件补丁已关闭，所有扩展需重新信任', keptAs: 'extensions-state.json.broken-<ms>' },
  ];
  for (const row of rows) {
    await t.test(row.store, () => {
      const store = STORES[row.store];
      const dir = tempHome();
      const file = path.join(dir, store.name);
      fs.writeFileSync(file, '{ damaged');
      const [command, ...args] = withMounts(READ_ONLY, dir);
      const run = spawnSync(command, [...args, process.execPath, '-e', READ_ONLY_THEN_SAVE, dir, file, row.store], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const { said, afterOpen, afterSave } = JSON.parse(run.stdout);
      assert.deepEqual(said, [row.said]);
      assert.deepEqual(afterOpen, [store.name], 'left in place, nothing beside it');
      const names = afterSave.map(([name]) => name);
      assert.deepEqual(names, [store.name, row.keptAs].sort());
      assert.equal(afterSave.find(([name]) => name === row.keptAs)[1], '{ damaged', 'the damaged file kept before the save');
    });
  }
});
