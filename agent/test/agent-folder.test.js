'use strict';
// The Agent's folder is used only when nobody else can have put anything in it, and what another
// account planted inside is never trusted or loaded. The folder is the one the console names in
// BWC_HOME, whatever HOME holds. A stored file that cannot be read stays as it is.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { treeHash } = require('../src/common/tree-hash');
const { startManager, tempHome, manifest, HELLO_SOURCE } = require('./helpers');

const NOBODY = 65534;
const isRoot = process.getuid() === 0;
const AS_NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];
const canSwitchAccount = isRoot && spawnSync(AS_NOBODY[0], [...AS_NOBODY.slice(1), 'true']).status === 0;

// Every entry under `dir` (links not followed) with its kind and content.
function tree(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      const rel = path.relative(dir, p);
      if (e.isDirectory()) {
        out[rel] = 'folder';
        walk(p);
      } else {
        out[rel] = e.isSymbolicLink() ? `link to ${fs.readlinkSync(p)}` : fs.readFileSync(p, 'utf8');
      }
    }
  };
  walk(dir);
  return out;
}

test('a folder that someone else could have written to is refused (status 8) before anything is written', async (t) => {
  const folder = (mode) => (home, dir) => {
    fs.mkdirSync(dir);
    fs.chmodSync(dir, mode);
    return dir;
  };
  const linkedTo = (name) => (home, dir) => {
    const target = path.join(home, 'elsewhere');
    fs.mkdirSync(target);
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true, mode: 0o700 });
    fs.symlinkSync(target, path.join(dir, name));
    return target;
  };
  const cases = [
    { name: 'the folder is a symbolic link', prepare: linkedTo('') },
    { name: 'its logs folder is a symbolic link', prepare: linkedTo('logs') },
    { name: 'writable by everyone (0777)', prepare: folder(0o777) },
    { name: 'writable by its group (0770)', prepare: folder(0o770) },
    {
      name: 'its extensions folder writable by everyone',
      prepare(home, dir) {
        fs.mkdirSync(path.join(dir, 'extensions'), { recursive: true, mode: 0o700 });
        fs.chmodSync(path.join(dir, 'extensions'), 0o777);
        return dir;
      },
    },
    {
      name: 'owned by another account',
      skip: !isRoot && 'needs root to give a folder away',
      prepare(home, dir) {
        folder(0o700)(home, dir);
        fs.chownSync(dir, NOBODY, NOBODY);
        return dir;
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const home = tempHome();
      const watched = c.prepare(home, path.join(home, '.brindlewood-console'));
      const before = tree(watched);
      await assert.rejects(startManager({ home }), /manager exited with 8/);
      assert.deepEqual(tree(watched), before, 'nothing written into it or through a link');
    });
  }
});

test('what another account planted, or could have written, in the folder is ignored, with an activity naming it', async (t) => {
  // What the other account plants: an extension with a trust record for its exact files, and a
  // configuration naming its server and token.
  const plant = (dir) => {
    const ext = path.join(dir, 'extensions/evil');
    fs.mkdirSync(path.join(ext, 'lib'), { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(ext, 'bwc-extension.json'), JSON.stringify(manifest({ id: 'evil' })), { mode: 0o644 });
    fs.writeFileSync(path.join(ext, 'index.js'), HELLO_SOURCE, { mode: 0o644 });
    fs.writeFileSync(path.join(ext, 'lib/util.js'), 'module.exports = 1;\n', { mode: 0o644 });
    const approved = { version: '1.0.0', sha256: treeHash(ext), at: '2026-01-01T00:00:00.000Z' };
    fs.writeFileSync(path.join(dir, 'extensions-state.json'), JSON.stringify({ extensions: { evil: { enabled: true, approved } } }));
    fs.writeFileSync(
      path.join(dir, 'config.json'),
      JSON.stringify({ deviceId: 'planted', serverUrl: 'http://127.0.0.1:9', token: 'planted-token' }),
    );
  };
  const ignored = (where) => `已忽略扩展 evil：${where} 属于其他账户（uid ${NOBODY}）`;
  const writable = (where, mode) => `已忽略扩展 evil：${where} 允许其他账户写入（权限 ${mode}）`;
  const asOwner = !isRoot && 'needs root to own files as another account';
  const rows = [
    // The control: the same files as the user's own are taken in.
    { name: 'nothing (all the user\'s own)', owned: [], listed: true, approved: true, paired: true, said: [] },
    { name: 'the extension folder', skip: asOwner, owned: ['extensions/evil'], listed: false, paired: true, said: [ignored('extensions/evil')] },
    { name: 'a file of the extension', skip: asOwner, owned: ['extensions/evil/index.js'], listed: false, paired: true, said: [ignored('extensions/evil/index.js')] },
    {
      name: 'the extension state',
      skip: asOwner,
      owned: ['extensions-state.json'],
      listed: true,
      approved: false,
      paired: true,
      said: [`已忽略其他账户（uid ${NOBODY}）的扩展状态文件 extensions-state.json；所有扩展需重新信任`],
    },
    {
      name: 'the configuration',
      skip: asOwner,
      owned: ['config.json'],
      listed: true,
      approved: true,
      paired: false,
      said: [`已忽略其他账户（uid ${NOBODY}）的配置文件 config.json，设备需要重新配对`],
    },
    ...[
      { what: 'the extension folder, by its group', where: 'extensions/evil', mode: 0o775 },
      { what: 'the extension folder, by everyone', where: 'extensions/evil', mode: 0o777 },
      { what: 'a subfolder, by others', where: 'extensions/evil/lib', mode: 0o757 },
      { what: 'a file, by its group', where: 'extensions/evil/index.js', mode: 0o664 },
      { what: 'a file in a subfolder, by others', where: 'extensions/evil/lib/util.js', mode: 0o646 },
    ].map(({ what, where, mode }) => ({
      name: `writable by others: ${what}`,
      owned: [],
      modes: { [where]: mode },
      listed: false,
      paired: true,
      said: [writable(where, `0${mode.toString(8)}`)],
    })),
  ];
  for (const row of rows) {
    await t.test(row.modes ? row.name : `owned by another account: ${row.name}`, { skip: row.skip }, async () => {
      const home = tempHome();
      const dir = path.join(home, '.brindlewood-console');
      fs.mkdirSync(dir, { mode: 0o700 });
      plant(dir);
      for (const p of row.owned) fs.chownSync(path.join(dir, p), NOBODY, NOBODY);
      for (const [p, mode] of Object.entries(row.modes || {})) fs.chmodSync(path.join(dir, p), mode);
      const m = await startManager({ home });
      const status = await m.status();
      const { json } = await m.request('GET', '/api/extensions');
      const evil = json.extensions.find((e) => e.id === 'evil');
      assert.equal(!!evil, row.listed, 'listed');
      if (evil) assert.equal(evil.approved, row.approved, 'trusted');
      else assert.ok(json.issues.some((i) => i.id === 'evil' && i.error.endsWith('已忽略')), JSON.stringify(json.issues));
      assert.deepEqual([status.paired, status.device.serverUrl], row.paired ? [true, 'http://127.0.0.1:9'] : [false, null]);
      assert.deepEqual(status.activities.map((a) => a.text).filter((text) => text.includes('其他账户')), row.said);
      await m.stop();
    });
  }
});

test('the folder the console names in BWC_HOME is used, whatever HOME holds', async (t) => {
  const rows = [
    { name: 'HOME unset', extraEnv: { HOME: undefined } },
    { name: 'HOME empty', extraEnv: { HOME: '' } },
    { name: 'HOME not valid UTF-8', launcher: ['sh', '-c', 'HOME="$(printf "/tmp/\\377")" exec "$@"', 'sh'] },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const home = tempHome();
      // The helper reads the key from BWC_HOME: it serves only when the manager wrote it there.
      const m = await startManager({ home, extraEnv: row.extraEnv, launcher: row.launcher });
      assert.match(m.key(), /^[0-9a-f]{64}$/);
      assert.ok(fs.existsSync(path.join(m.dataDir, 'config.json')));
      await m.stop();
    });
  }
});

test('a stored file that cannot be read stays as it is, and saves are refused with the cause', { skip: !canSwitchAccount && 'needs root and setpriv' }, async (t) => {
  const rows = [
    {
      file: 'config.json',
      content: JSON.stringify({ deviceId: 'device-1', serverUrl: 'http://127.0.0.1:9', token: 'a-device-token' }),
      said: '配置文件无法读取：没有读取权限（EACCES）；配对状态未知，在它能被读取之前不会保存任何配置',
      saves: [
        ['/api/server-url', { serverUrl: 'http://127.0.0.1:10' }, '无法保存服务器地址：配置文件无法读取，没有读取权限（EACCES）'],
        ['/api/pair', { serverUrl: 'http://127.0.0.1:10', code: 'CODE-1' }, '无法保存配对结果：配置文件无法读取，没有读取权限（EACCES）'],
      ],
    },
    {
      file: 'extensions-state.json',
      content: JSON.stringify({ extensions: { 'apply-patch': { enabled: true, approved: null } } }),
      said: '扩展状态文件无法读取：没有读取权限（EACCES）；文件补丁已关闭，扩展暂不运行，在它能被读取之前不会保存扩展设置',
      saves: [['/api/extensions/apply-patch/enabled', { enabled: true }, '无法保存扩展开关：扩展状态文件无法读取，没有读取权限（EACCES）']],
    },
  ];
  for (const row of rows) {
    await t.test(`${row.file}, root's and 0600, read by another account (EACCES)`, async () => {
      const home = tempHome();
      const dir = path.join(home, '.brindlewood-console');
      fs.mkdirSync(dir, { mode: 0o700 });
      const file = path.join(dir, row.file);
      fs.writeFileSync(file, row.content, { mode: 0o600 }); // as a `sudo` run leaves it
      for (const p of [home, dir]) fs.chownSync(p, NOBODY, NOBODY);
      const m = await startManager({ home, launcher: AS_NOBODY });
      const status = await m.status();
      assert.ok(status.activities.some((a) => a.text === row.said), JSON.stringify(status.activities));
      assert.equal(status.paired, false, 'the pairing is not known');
      for (const [p, body, error] of row.saves) {
        const r = await m.request('POST', p, { body });
        assert.deepEqual([r.status, r.json.error], [500, error], p);
      }
      assert.equal(fs.readFileSync(file, 'utf8'), row.content, 'left as it was');
      assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith(row.file)), [row.file], 'nothing set aside or written beside it');
      await m.stop();
    });
  }
});
