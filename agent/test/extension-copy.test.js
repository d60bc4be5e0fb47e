'use strict';
// The Agent runs an installed extension from a private copy of the files it hashed: a file changed
// after the check never runs, and the copies folder holds the copies of loaded extensions alone.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, waitFor, freePort, extensionZip, tempHome } = require('./helpers');
const { createDevServer } = require('../devserver/server');
const { treeHash } = require('../src/common/tree-hash');

const servers = [];
after(() => Promise.all(servers.map((s) => s.close())));
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// Its tool tells where its code runs from, and reads a helper file only when called.
const WHERE_SOURCE = "module.exports = { tools: { where: async () => ({ dir: __dirname, text: require('./lib/text.js') }) } };\n";
const REVIEWED = "module.exports = 'reviewed';\n";

// A manager paired with a development server, the Agent linked; the folder's changes by hand are
// seen only when asked (the periodic read is five minutes away), so that the Agent keeps what it
// loaded while the originals change.
async function linkedManager(home) {
  const port = await freePort();
  const dev = createDevServer({ port });
  await dev.listen();
  servers.push(dev);
  const m = await startManager({ home, extraEnv: { BWC_TEST_EXTENSION_WATCH: 'off' } });
  const paired = await m.request('POST', '/api/pair', { body: { serverUrl: `http://127.0.0.1:${port}`, code: dev.issueCode().code } });
  assert.equal(paired.status, 200, paired.text);
  const { device } = await waitFor(async () => {
    const s = await m.status();
    return s.connected && s;
  }, 'the Agent linked');
  const toolNames = async () => (await dev.listTools(device.id)).tools.map((t) => t.name);
  const call = async (name) => JSON.parse((await dev.callTool(device.id, name, {})).content[0].text);
  return { m, toolNames, call };
}

async function install(m, zip) {
  const r = await m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
  });
  assert.equal(r.status, 200, r.text);
  assert.equal((await m.request('POST', '/api/extensions/where/approve')).status, 200);
}

const whereZip = (version) =>
  extensionZip({ id: 'where', version, tools: [{ name: 'where' }] }, { 'index.js': WHERE_SOURCE, 'lib/text.js': REVIEWED });
const approvedHash = (m) => JSON.parse(fs.readFileSync(path.join(m.dataDir, 'extensions-state.json'), 'utf8')).extensions.where.approved.sha256;
const modeOf = (p) => fs.lstatSync(p).mode & 0o777;

test('an extension runs from a private copy of the files it was trusted with', async () => {
  const home = tempHome();
  const copies = path.join(home, '.brindlewood-console', 'extension-copies');
  const original = path.join(home, '.brindlewood-console', 'extensions', 'where');
  // Left by an Agent that ended without removing its copies.
  fs.mkdirSync(path.join(copies, 'where-left'), { recursive: true });
  fs.writeFileSync(path.join(copies, 'where-left', 'index.js'), 'left over');
  const { m, toolNames, call } = await linkedManager(home);
  assert.deepEqual(fs.readdirSync(copies), [], 'emptied when the Agent starts');
  assert.equal(modeOf(copies), 0o700);

  await install(m, whereZip('1.0.0'));
  await waitFor(async () => (await toolNames()).includes('where'), 'the tool offered');
  const first = await call('where');
  assert.equal(first.text, 'reviewed');
  assert.equal(path.dirname(first.dir), fs.realpathSync(copies), 'runs from the copies folder');
  assert.equal(modeOf(first.dir), 0o700);
  assert.equal(treeHash(first.dir), approvedHash(m), 'the copy holds the files that were trusted');

  // The original changes after the copy: what runs stays the copy, until the manager reads the
  // folder again and withdraws the trust, and the copy goes with the extension.
  fs.writeFileSync(path.join(original, 'lib/text.js'), "module.exports = 'swapped';\n");
  assert.equal((await call('where')).text, 'reviewed');
  assert.equal((await m.request('POST', '/api/extensions/reload')).status, 200);
  await waitFor(async () => !(await toolNames()).includes('where'), 'the tool withdrawn');
  await waitFor(() => fs.readdirSync(copies).length === 0, 'the copy removed with its extension');

  // A new version runs from a copy of its own; the copy of the one before is removed.
  await install(m, whereZip('1.1.0'));
  const second = await waitFor(async () => (await toolNames()).includes('where') && call('where'), 'the new version offered');
  assert.equal(second.text, 'reviewed');
  assert.deepEqual(fs.readdirSync(copies), [path.basename(second.dir)]);
  await install(m, whereZip('1.2.0'));
  await waitFor(async () => {
    const now = await call('where');
    return now.dir !== second.dir && fs.readdirSync(copies).join() === path.basename(now.dir);
  }, 'the upgrade running from its own copy, the one before removed');
});

test('an extension whose copy does not match its trust, or cannot be made, is not loaded and leaves no copy', async (t) => {
  const { createToolServer } = require('../src/hostwright');
  const { COPY_LIMITS } = require('../src/hostwright/copies');
  const extension = (root) => {
    const dir = path.join(root, 'ext');
    fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'index.js'), WHERE_SOURCE);
    fs.writeFileSync(path.join(dir, 'lib/text.js'), REVIEWED);
    return { id: 'where', builtin: false, dir, entry: 'index.js', hash: treeHash(dir), version: '1.0.0', tools: [{ name: 'where' }] };
  };
  const rows = [
    { name: 'as trusted (the control)', change: () => {}, error: null },
    {
      name: 'a file changed since the manager hashed it',
      change: (ext) => fs.writeFileSync(path.join(ext.dir, 'lib/text.js'), "module.exports = 'swapped';\n"),
      error: '加载失败：扩展文件与已信任的版本不一致，未加载',
    },
    {
      name: 'a symbolic link put in',
      change: (ext) => fs.symlinkSync('/etc/hostname', path.join(ext.dir, 'lib/link')),
      error: '加载失败：unsupported file type: lib/link',
    },
    {
      name: 'more bytes than a copy may take (a sparse file, never read)',
      change(ext) {
        fs.writeFileSync(path.join(ext.dir, 'big.bin'), '');
        fs.truncateSync(path.join(ext.dir, 'big.bin'), COPY_LIMITS.maxBytes + 1);
      },
      error: `加载失败：扩展文件超过 ${COPY_LIMITS.maxFiles} 个或 256 MiB，未复制`,
    },
  ];
  for (const row of rows) {
    await t.test(row.name, () => {
      const root = tempHome();
      const copiesDir = path.join(root, 'copies');
      const ext = extension(root);
      row.change(ext);
      const server = createToolServer({ copiesDir });
      const { issues } = server.setExtensions([ext]);
      assert.deepEqual(issues.map((i) => i.error), row.error ? [row.error] : []);
      assert.equal(fs.readdirSync(copiesDir).length, row.error ? 0 : 1);
      server.setExtensions([]);
      assert.deepEqual(fs.readdirSync(copiesDir), [], 'removed when unloaded');
    });
  }
});
