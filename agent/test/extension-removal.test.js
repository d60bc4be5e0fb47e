'use strict';
// Removing an installed extension from the console: its folder, its trust and its tools go, and a
// crash between the steps leaves either the extension or nothing of it, never a trusted leftover.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, tempHome, extensionZip, waitFor, exited, freePort } = require('./helpers');
const { createDevServer } = require('../devserver/server');

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const ZIP = extensionZip();

const servers = [];
after(() => Promise.all(servers.map((s) => s.close())));

async function installTrusted(m) {
  const r = await m.request('POST', '/api/extensions/package/install', {
    body: ZIP,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(ZIP) },
  });
  assert.equal(r.status, 200, r.text);
  const approved = await m.request('POST', '/api/extensions/hello-tools/approve');
  assert.equal(approved.status, 200, approved.text);
}

const trustRecords = (m) => JSON.parse(fs.readFileSync(path.join(m.dataDir, 'extensions-state.json'), 'utf8')).extensions;
const extensionFolders = (m) => fs.readdirSync(path.join(m.dataDir, 'extensions')).sort();
const listed = async (m) => (await m.request('GET', '/api/extensions')).json.extensions.map((e) => [e.id, e.approved]);

test('a removed extension goes with its trust and its tools; built-ins cannot be removed', async () => {
  const port = await freePort();
  const dev = createDevServer({ port });
  await dev.listen();
  servers.push(dev);
  const m = await startManager();
  const paired = await m.request('POST', '/api/pair', { body: { serverUrl: `http://127.0.0.1:${port}`, code: dev.issueCode().code } });
  assert.equal(paired.status, 200, paired.text);
  const { device } = await waitFor(async () => {
    const s = await m.status();
    return s.connected && s;
  }, 'connected');
  const tools = async () => (await dev.listTools(device.id)).tools.map((t) => t.name).sort();
  await installTrusted(m);
  await waitFor(async () => (await tools()).includes('hello'), 'the trusted tool offered');

  const r = await m.request('POST', '/api/extensions/hello-tools/remove');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json.extensions.map((e) => e.id), ['device-health', 'apply-patch']);
  assert.deepEqual(extensionFolders(m), [], 'no folder left, hidden or not');
  assert.equal(trustRecords(m)['hello-tools'], undefined);
  assert.equal((await m.status()).activities[0].text, '已移除扩展 hello-tools');
  await waitFor(async () => !(await tools()).includes('hello'), 'the tool withdrawn');

  // Installed again, the same files wait for a trust of their own.
  const again = await m.request('POST', '/api/extensions/package/install', {
    body: ZIP,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(ZIP) },
  });
  assert.equal(again.status, 200);
  assert.deepEqual((await listed(m)).at(-1), ['hello-tools', false]);

  const refusals = [
    { id: 'apply-patch', status: 409, error: '内置扩展不能移除' },
    { id: 'device-health', status: 409, error: '内置扩展不能移除' },
    { id: 'no-such-thing', status: 404, error: '找不到扩展：no-such-thing' },
  ];
  for (const c of refusals) {
    const refused = await m.request('POST', `/api/extensions/${c.id}/remove`);
    assert.deepEqual([refused.status, refused.json.error], [c.status, c.error], c.id);
  }
  assert.equal((await listed(m)).length, 3);
});

// The manager is killed (SIGKILL, by a test switch) right after a step; the next start finishes.
test('a crash between the steps of a removal leaves the extension or nothing', async (t) => {
  const cases = [
    { step: 'renamed', trustLeft: true },
    { step: 'forgotten', trustLeft: false },
  ];
  for (const c of cases) {
    await t.test(`killed once the folder is ${c.step === 'renamed' ? 'renamed' : 'renamed and its trust dropped'}`, async () => {
      const home = tempHome();
      const m = await startManager({ home, extraEnv: { BWC_TEST_CRASH_IN_REMOVAL: c.step } });
      await installTrusted(m);
      await assert.rejects(m.request('POST', '/api/extensions/hello-tools/remove'));
      assert.deepEqual(await exited(m.proc), { code: null, signal: 'SIGKILL' });
      // What the crash left: the folder out of the list, and maybe its trust record.
      const left = extensionFolders(m);
      assert.equal(left.length, 1);
      assert.match(left[0], /^\.removing-hello-tools-[0-9a-f]{12}$/);
      assert.equal('hello-tools' in trustRecords(m), c.trustLeft);

      const restarted = await startManager({ home });
      assert.deepEqual(await listed(restarted), [['device-health', true], ['apply-patch', true]]);
      await waitFor(() => extensionFolders(restarted).length === 0, 'the leftover deleted');
      assert.equal(trustRecords(restarted)['hello-tools'], undefined);
      assert.match(restarted.logText(), /finished removing extension hello-tools, interrupted earlier/);
      await restarted.stop();
    });
  }
});

test('the trust step opens an installed extension in the file manager; built-ins have no folder of their own', async () => {
  const bin = tempHome();
  const record = path.join(bin, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${record}'\n`, { mode: 0o755 });
  const m = await startManager({ pathPrefix: bin });
  const r = await m.request('POST', '/api/extensions/package/install', {
    body: ZIP,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(ZIP) },
  });
  assert.equal(r.status, 200, r.text);
  assert.equal((await m.request('POST', '/api/extensions/hello-tools/reveal')).status, 200);
  const opened = await waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), 'the opener run');
  assert.deepEqual(opened.trim().split('\n'), ['1', path.join(m.dataDir, 'extensions/hello-tools')]);
  const builtin = await m.request('POST', '/api/extensions/apply-patch/reveal');
  assert.deepEqual([builtin.status, builtin.json.error], [409, '内置扩展没有单独的文件夹']);
});
