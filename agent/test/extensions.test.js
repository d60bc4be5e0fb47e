'use strict';
// Trust is per version and bound to the files; the folder is watched; state survives a restart.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, waitFor, extensionZip, manifest, HELLO_SOURCE, tempHome } = require('./helpers');

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

async function installZip(m, zip) {
  const r = await m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
  });
  assert.equal(r.status, 200, r.text);
}
const entry = (reply, id) => reply.json.extensions.find((e) => e.id === id);
const list = (m) => m.request('GET', '/api/extensions');

test('built-ins are listed as trusted; switching one off persists', async () => {
  const home = tempHome();
  const m = await startManager({ home });
  const r = await list(m);
  assert.deepEqual(r.json.extensions.map((e) => [e.id, e.approved, e.enabled]), [
    ['device-health', true, true],
    ['apply-patch', true, true],
  ]);
  assert.deepEqual(entry(r, 'apply-patch').tools.map((t) => t.name), ['apply_patch']);
  const off = await m.request('POST', '/api/extensions/device-health/enabled', { body: { enabled: false } });
  assert.equal(off.status, 200);
  assert.equal(entry(off, 'device-health').enabled, false);
  await m.stop();
  const again = await startManager({ home });
  assert.equal(entry(await list(again), 'device-health').enabled, false);
});

test('a new version waits for approval; approval is bound to its files', async () => {
  const home = tempHome();
  const m = await startManager({ home });
  await installZip(m, extensionZip({ id: 'hello', version: '1.0.0' }));
  let e = entry(await list(m), 'hello');
  assert.equal(e.approved, false);
  assert.equal(e.enabled, false);
  assert.equal(e.version, '1.0.0');
  assert.deepEqual(e.tools.map((t) => t.name), ['hello']);

  const refused = await m.request('POST', '/api/extensions/hello/enabled', { body: { enabled: true } });
  assert.equal(refused.status, 409);
  assert.match(refused.json.error, /尚未信任/);

  const approved = await m.request('POST', '/api/extensions/hello/approve');
  assert.equal(approved.status, 200);
  assert.equal(entry(approved, 'hello').approved, true);
  assert.equal(entry(approved, 'hello').enabled, true);
  assert.equal((await m.request('POST', '/api/extensions/nope/approve')).status, 404);

  // Changing a file after approval withdraws the trust, with a reason, within a couple of seconds.
  fs.appendFileSync(path.join(m.dataDir, 'extensions/hello/index.js'), '// changed\n');
  const changed = await waitFor(async () => {
    const r = await list(m);
    return entry(r, 'hello').approved === false && r;
  }, 'trust withdrawn');
  assert.match(changed.json.issues.find((i) => i.id === 'hello').error, /信任后发生了变化/);
  assert.equal((await m.request('POST', '/api/extensions/hello/approve')).status, 200);
  assert.equal(entry(await list(m), 'hello').approved, true);

  // An upgrade is a new version: not approved until approved again.
  await installZip(m, extensionZip({ id: 'hello', version: '1.1.0' }));
  e = entry(await list(m), 'hello');
  assert.deepEqual([e.version, e.approved], ['1.1.0', false]);
  assert.equal((await m.request('POST', '/api/extensions/hello/approve')).status, 200);

  // Trust, switch state and files survive a restart of the manager.
  await m.request('POST', '/api/extensions/hello/enabled', { body: { enabled: false } });
  await m.stop();
  const again = await startManager({ home });
  e = entry(await list(again), 'hello');
  assert.deepEqual([e.version, e.approved, e.enabled], ['1.1.0', true, false]);
});

test('folders added, broken or removed by hand are picked up without a restart', async () => {
  const m = await startManager();
  const dir = path.join(m.dataDir, 'extensions', 'by-hand');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'index.js'), HELLO_SOURCE);
  fs.writeFileSync(path.join(dir, 'bwc-extension.json'), JSON.stringify(manifest({ id: 'by-hand' })));
  await waitFor(async () => entry(await list(m), 'by-hand'), 'the new folder listed');

  fs.writeFileSync(path.join(dir, 'bwc-extension.json'), '{ broken');
  const broken = await waitFor(async () => {
    const r = await list(m);
    return !entry(r, 'by-hand') && r.json.issues.some((i) => i.id === 'by-hand') && r;
  }, 'the broken manifest reported');
  assert.match(broken.json.issues.find((i) => i.id === 'by-hand').error, /清单无效/);

  fs.rmSync(dir, { recursive: true });
  const reloaded = await m.request('POST', '/api/extensions/reload');
  assert.equal(reloaded.status, 200);
  assert.equal(entry(reloaded, 'by-hand'), undefined);
  assert.deepEqual(reloaded.json.issues, []);
});
