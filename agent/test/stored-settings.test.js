'use strict';
// What the user set is never lost or quietly turned around: damaged files are kept aside and fail
// closed, a configuration that cannot be tightened is used as it is, and a save that cannot be
// written changes nothing, in memory or on disk.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { startManager, tempHome, extensionZip, freePort, waitFor } = require('./helpers');
const { createDevServer } = require('../devserver/server');
const { READ_ONLY, tmpfs, withMounts, mountsUnavailable } = require('./private-mounts');

const isRoot = process.getuid() === 0;
const SMALL_DISK = tmpfs('2m');
const canSwitchAccount = isRoot && spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', 'true']).status === 0;

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const entry = (reply, id) => reply.json.extensions.find((e) => e.id === id);
const readOrNull = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);

async function install(m, zip) {
  const r = await m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha(zip) },
  });
  return r;
}

// A home where the user switched apply-patch off and trusted hello-tools, as the issue reported.
let seeded = null;
async function seededHome() {
  if (!seeded) {
    seeded = tempHome();
    const m = await startManager({ home: seeded });
    assert.equal((await install(m, extensionZip())).status, 200);
    assert.equal((await m.request('POST', '/api/extensions/hello-tools/approve')).status, 200);
    assert.equal((await m.request('POST', '/api/extensions/apply-patch/enabled', { body: { enabled: false } })).status, 200);
    await m.stop();
  }
  const home = tempHome();
  fs.cpSync(path.join(seeded, '.brindlewood-console'), path.join(home, '.brindlewood-console'), {
    recursive: true,
    filter: (src) => !src.includes(`${path.sep}logs`),
  });
  return home;
}

// The damaged files themselves are a table in stored-json.test.js; here, once, the manager's use
// of the closed state: the list, the activity, a restart, and the user deciding again.
test('a damaged extension state is kept aside and fails closed, also after a restart', async () => {
  const home = await seededHome();
  const dir = path.join(home, '.brindlewood-console');
  const good = fs.readFileSync(path.join(dir, 'extensions-state.json'), 'utf8');
  const damaged = good.slice(0, Math.floor(good.length / 2));
  fs.writeFileSync(path.join(dir, 'extensions-state.json'), damaged);
  let m = await startManager({ home });
  const list = await m.request('GET', '/api/extensions');
  assert.deepEqual(
    list.json.extensions.map((e) => [e.id, e.enabled, e.approved]),
    [['device-health', true, true], ['apply-patch', false, true], ['hello-tools', false, false]],
  );
  const aside = fs.readdirSync(dir).filter((f) => f.startsWith('extensions-state.json.broken-'));
  assert.equal(aside.length, 1);
  assert.equal(fs.readFileSync(path.join(dir, aside[0]), 'utf8'), damaged, 'the damaged file kept as it was');
  const said = (await m.status()).activities.map((a) => a.text).filter((t) => t.startsWith('扩展状态文件'));
  assert.deepEqual(said, [`扩展状态文件已损坏，已另存为 ${aside[0]}；文件补丁已关闭，所有扩展需重新信任`]);

  // The closed state is on disk: a restart does not switch anything back on.
  await m.stop();
  m = await startManager({ home });
  const again = await m.request('GET', '/api/extensions');
  assert.deepEqual([entry(again, 'apply-patch').enabled, entry(again, 'hello-tools').approved], [false, false]);
  assert.equal(fs.readdirSync(dir).filter((f) => f.startsWith('extensions-state.json.broken-')).length, 1);
  assert.equal((await m.status()).activities.some((a) => a.text.startsWith('扩展状态文件')), false);

  // The user decides again: both work.
  assert.equal((await m.request('POST', '/api/extensions/apply-patch/enabled', { body: { enabled: true } })).status, 200);
  assert.equal(entry(await m.request('POST', '/api/extensions/hello-tools/approve'), 'hello-tools').approved, true);
  await m.stop();
});

const PAIRED = {
  deviceId: 'device-1',
  serverUrl: 'http://127.0.0.1:9',
  token: 'a-device-token-of-some-length',
  pairedAt: '2026-01-01T00:00:00.000Z',
};

// A configuration read but not taken in whole is kept before it is replaced: stored-json.test.js.
test('a configuration that was read keeps its pairing where it cannot be tightened or written', async (t) => {
  const cases = [
    {
      name: 'owned by another account (chmod fails with EPERM)',
      skip: !canSwitchAccount && 'needs root and setpriv',
      content: JSON.stringify(PAIRED),
      prepare(home, file) {
        fs.chmodSync(file, 0o644); // readable by the manager's account, not its own
        for (const p of [home, path.dirname(file)]) fs.chownSync(p, 65534, 65534);
        fs.chmodSync(home, 0o755);
      },
      launcher: ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'],
      log: /cannot restrict .*config\.json to its owner \(EPERM\); using it as it is/,
      save: 200,
      previous: false,
    },
    {
      name: 'in a read-only home (EROFS)',
      skip: mountsUnavailable(READ_ONLY),
      content: JSON.stringify(PAIRED),
      prepare: (home, file) => fs.chmodSync(file, 0o644),
      launcher: (home) => withMounts(READ_ONLY, home),
      // Its service key cannot be written either, and an unkeyed service would answer anyone: the
      // manager ends, and the configuration stays as it was.
      startFails: /manager exited with 6/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const home = tempHome();
      const file = path.join(home, '.brindlewood-console/config.json');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, c.content);
      if (c.prepare) c.prepare(home, file);
      const launcher = typeof c.launcher === 'function' ? c.launcher(home) : c.launcher;
      if (c.startFails) {
        await assert.rejects(startManager({ home, launcher }), c.startFails);
        assert.equal(fs.readFileSync(file, 'utf8'), c.content);
        assert.deepEqual(fs.readdirSync(path.dirname(file)), ['config.json']);
        return;
      }
      const m = await startManager({ home, launcher });
      const s = await m.status();
      const serverUrl = c.serverUrl === undefined ? PAIRED.serverUrl : c.serverUrl;
      assert.deepEqual([s.paired, s.device.id, s.device.serverUrl], [true, PAIRED.deviceId, serverUrl]);
      if (c.log) assert.match(m.logText(), c.log);
      assert.equal(fs.readFileSync(file, 'utf8'), c.content, 'read, not rewritten');

      const saved = await m.request('POST', '/api/server-url', { body: { serverUrl: 'http://127.0.0.1:10' } });
      assert.equal(saved.status, c.save, saved.text);
      const after = await m.status();
      if (c.save === 200) {
        const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.deepEqual([stored.deviceId, stored.token, stored.serverUrl], [PAIRED.deviceId, PAIRED.token, 'http://127.0.0.1:10']);
        assert.equal(after.paired, true);
        const kept = fs.readdirSync(path.dirname(file)).filter((f) => f.startsWith('config.json.previous-'));
        assert.deepEqual(kept.map((f) => fs.readFileSync(path.join(path.dirname(file), f), 'utf8')), c.previous ? [c.content] : []);
      } else {
        assert.equal(saved.json.error, c.error);
        assert.deepEqual([after.paired, after.device.serverUrl], [true, serverUrl]);
        assert.equal(fs.readFileSync(file, 'utf8'), c.content);
      }
      await m.stop();
    });
  }
});

// Fills the file system under `dir` until not one more byte fits.
function fill(dir) {
  const fd = fs.openSync(path.join(dir, 'filler'), 'w');
  try {
    for (const size of [64 * 1024, 4096, 1]) {
      const chunk = Buffer.alloc(size, 1);
      try {
        for (;;) fs.writeSync(fd, chunk);
      } catch (err) {
        if (err.code !== 'ENOSPC') throw err;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
}

// Root writes in any folder whatever its mode.
const fullDiskUnavailable = isRoot && mountsUnavailable(SMALL_DISK);
test('a save that cannot be written answers 500 and changes nothing', { skip: fullDiskUnavailable && `as root only a full disk stops a save; ${fullDiskUnavailable}` }, async () => {
  const home = tempHome();
  // A tiny private file system that the test fills (as root); otherwise a folder it may not write.
  const fullDisk = isRoot;
  const launcher = fullDisk ? withMounts(SMALL_DISK, home) : [];
  const m = await startManager({ home, launcher });
  const dir = fullDisk ? `/proc/${m.proc.pid}/root${m.dataDir}` : m.dataDir;
  assert.equal((await install(m, extensionZip())).status, 200);
  // Trusted, so that a removal has a trust record to drop.
  assert.equal((await m.request('POST', '/api/extensions/hello-tools/approve')).status, 200);
  assert.equal((await m.request('POST', '/api/server-url', { body: { serverUrl: 'http://127.0.0.1:9' } })).status, 200);

  if (fullDisk) fill(path.dirname(dir));
  else for (const d of [dir, path.join(dir, 'extensions')]) fs.chmodSync(d, 0o500);
  const cause = fullDisk ? '磁盘空间不足（ENOSPC）' : '没有写入权限（EACCES）';

  const snapshot = async () => ({
    status: await m.status(),
    extensions: (await m.request('GET', '/api/extensions')).json,
    files: fs.readdirSync(dir).sort(),
    extensionFiles: fs.readdirSync(path.join(dir, 'extensions')).sort(),
    config: readOrNull(path.join(dir, 'config.json')),
    state: readOrNull(path.join(dir, 'extensions-state.json')),
  });
  const before = await snapshot();
  const rows = [
    { change: 'server address', path: '/api/server-url', body: { serverUrl: 'http://127.0.0.1:10' }, error: `无法保存服务器地址：${cause}` },
    { change: 'trust', path: '/api/extensions/hello-tools/approve', error: `无法保存扩展信任：${cause}` },
    { change: 'switch', path: '/api/extensions/apply-patch/enabled', body: { enabled: false }, error: `无法保存扩展开关：${cause}` },
    // On a full disk the folder is renamed aside, the trust cannot be dropped, and it is put back.
    {
      change: 'removal',
      path: '/api/extensions/hello-tools/remove',
      error: fullDisk ? `无法保存扩展移除：${cause}` : `无法移除扩展：${cause}`,
    },
    {
      change: 'install over the installed version',
      skip: !fullDisk,
      zip: extensionZip({ version: '1.1.0' }, { 'big.bin': crypto.randomBytes(256 * 1024) }),
      status: 507,
      error: '磁盘空间不足，扩展未安装（ENOSPC）',
    },
  ];
  for (const row of rows.filter((r) => !r.skip)) {
    const r = row.zip ? await install(m, row.zip) : await m.request('POST', row.path, { body: row.body });
    assert.deepEqual([r.status, r.json.error], [row.status || 500, row.error], row.change);
    assert.deepEqual(await snapshot(), before, `${row.change}: memory and disk as they were, no temporary left`);
  }
  // A scan re-reads the folder; nothing that failed to save shows up later.
  await m.request('POST', '/api/extensions/reload');
  assert.deepEqual(await snapshot(), before);

  // With room again, the same change goes through.
  if (fullDisk) fs.rmSync(path.join(path.dirname(dir), 'filler'));
  else for (const d of [dir, path.join(dir, 'extensions')]) fs.chmodSync(d, 0o700);
  assert.equal(entry(await m.request('POST', '/api/extensions/hello-tools/approve'), 'hello-tools').approved, true);
  await m.stop();
});

// The server spends the code before the token can be saved: the token is kept, and saved later.
const smallDiskUnavailable = mountsUnavailable(SMALL_DISK);
test('a pairing the disk refuses keeps the token in memory, links with it, and is saved once space returns', { skip: smallDiskUnavailable }, async (t) => {
  const home = tempHome();
  const m = await startManager({ home, launcher: withMounts(SMALL_DISK, home) });
  const dir = `/proc/${m.proc.pid}/root${m.dataDir}`;
  const port = await freePort();
  const dev = createDevServer({ port });
  await dev.listen();
  t.after(() => dev.close());
  const before = readOrNull(path.join(dir, 'config.json'));

  fill(path.dirname(dir));
  const r = await m.request('POST', '/api/pair', { body: { serverUrl: `http://127.0.0.1:${port}`, code: dev.issueCode().code } });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual([r.json.paired, r.json.saved], [true, false]);
  const unsaved =
    '已与服务器配对，但无法保存配对结果：磁盘空间不足（ENOSPC）。设备令牌暂存在内存中，腾出磁盘空间后会自动保存；在此之前请不要退出 Brindlewood Console';
  let s = await m.status();
  assert.deepEqual([s.paired, s.pairingUnsaved], [true, unsaved]);
  assert.ok(s.activities.some((a) => a.text === unsaved));
  assert.equal(readOrNull(path.join(dir, 'config.json')), before, 'nothing written yet');
  // The Agent links with the token it holds.
  await waitFor(async () => (await m.status()).connected, 'linked with the token in memory');
  assert.equal(dev.devices()[0].connected, true);

  fs.rmSync(path.join(path.dirname(dir), 'filler'));
  const stored = await waitFor(() => {
    const text = readOrNull(path.join(dir, 'config.json'));
    return text && JSON.parse(text).token && JSON.parse(text);
  }, 'the token saved');
  assert.equal(stored.serverUrl, `http://127.0.0.1:${port}`);
  s = await m.status();
  assert.deepEqual([s.paired, s.pairingUnsaved, s.activities[0].text], [true, null, '配对结果已保存']);
  await m.stop();
});
