'use strict';
// Extension packages: every unsafe or unfit ZIP is refused before anything is written; inspect
// weighs platform and installed version; install checks the hash and swaps the folder in.
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const { startManager, makeZip, manifest, extensionZip, HELLO_SOURCE, tempHome, cleanups, waitFor } = require('./helpers');
const { installPackage, recoverInterruptedInstalls } = require('../src/manager/packages');

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const deepName = (levels) => `${Array.from({ length: levels }, () => 'd').join('/')}/x.js`;

// A ZIP whose headers understate the size of one entry: unpacking finds more bytes than declared.
function lyingSizeZip() {
  const zip = makeZip({
    'bwc-extension.json': JSON.stringify(manifest({ id: 'liar' })),
    'index.js': HELLO_SOURCE,
    'data.bin': Buffer.alloc(4000, 0x61),
  });
  const name = Buffer.from('data.bin');
  for (const [signature, sizeAt, nameAt] of [[0x04034b50, 22, 30], [0x02014b50, 24, 46]]) {
    for (let i = 0; i + nameAt + name.length <= zip.length; i++) {
      if (zip.readUInt32LE(i) === signature && zip.subarray(i + nameAt, i + nameAt + name.length).equals(name)) {
        zip.writeUInt32LE(10, i + sizeAt);
      }
    }
  }
  return zip;
}
const other = process.platform === 'linux' ? 'darwin' : 'linux';
const otherArch = process.arch === 'x64' ? 'arm64' : 'x64';

let m;
before(async () => {
  m = await startManager();
});

const inspect = (zip) =>
  m.request('POST', '/api/extensions/package/inspect', { body: zip, headers: { 'content-type': 'application/zip' } });
const install = (zip, hash = sha(zip)) =>
  m.request('POST', '/api/extensions/package/install', {
    body: zip,
    headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': hash },
  });
const extensionFolders = () => fs.readdirSync(path.join(m.dataDir, 'extensions'));

test('unsafe, broken and unfit packages are refused and nothing is written', async () => {
  const good = { 'bwc-extension.json': JSON.stringify(manifest()), 'index.js': HELLO_SOURCE };
  const cases = [
    { name: 'path with ..', zip: makeZip({ ...good, '../evil.js': 'x' }), error: /不安全的路径/ },
    { name: 'nested ..', zip: makeZip({ ...good, 'lib/../../evil.js': 'x' }), error: /不安全的路径/ },
    { name: 'absolute path', zip: makeZip({ ...good, '/etc/evil': 'x' }), error: /不安全的路径/ },
    { name: 'symbolic link', zip: makeZip({ ...good, 'link.js': { data: '/etc/passwd', mode: 0o120777 } }), error: /链接或特殊文件/ },
    { name: 'device file', zip: makeZip({ ...good, dev: { data: '', mode: 0o020644 } }), error: /链接或特殊文件/ },
    { name: 'zip bomb', zip: makeZip({ ...good, 'zeros.bin': Buffer.alloc(40 * 1024 * 1024) }), error: /32 MiB/ },
    {
      name: 'too many entries',
      zip: makeZip({ ...good, ...Object.fromEntries(Array.from({ length: 1001 }, (_, i) => [`f/${i}.txt`, ''])) }),
      error: /文件过多/,
    },
    // The archive library's own (English) texts never reach the user: each says what to do.
    { name: 'not a ZIP', zip: Buffer.from('this is not a zip file at all, really'), error: /^所选文件不是 ZIP 压缩包：请选择扩展的 \.zip 安装包$/ },
    { name: 'truncated ZIP', zip: extensionZip().subarray(0, 60), error: /^所选文件不是 ZIP 压缩包/ },
    { name: 'cut before its end', zip: extensionZip().subarray(0, extensionZip().length - 30), error: /^(所选文件不是|ZIP 压缩包已损坏)/ },
    { name: 'no manifest', zip: makeZip({ 'index.js': HELLO_SOURCE }), error: /^扩展包根目录缺少 bwc-extension\.json：请选择含有扩展清单的安装包$/ },
    {
      name: 'the folder zipped with its contents',
      zip: makeZip({ 'hello-tools/bwc-extension.json': JSON.stringify(manifest()), 'hello-tools/index.js': HELLO_SOURCE }),
      error: /^请压缩扩展目录中的内容，而不是目录本身$/,
    },
    { name: 'manifest not JSON', zip: makeZip({ ...good, 'bwc-extension.json': '{' }), error: /清单无效/ },
    { name: 'bad id', zip: extensionZip({ id: '../x' }), error: /字段 id 无效/ },
    { name: 'bad version', zip: extensionZip({ version: 'latest' }), error: /version/ },
    { name: 'entry outside', zip: extensionZip({ entry: '../index.js' }), error: /entry/ },
    { name: 'entry missing', zip: extensionZip({ entry: 'main.js' }), error: /缺少入口文件/ },
    { name: 'no tools', zip: extensionZip({ tools: [] }), error: /tools/ },
    { name: 'built-in id', zip: extensionZip({ id: 'apply-patch' }), error: /内置扩展/ },
    // 7.6 KB that once stopped the manager for good: removing its folder overflowed the stack.
    { name: 'nested 1800 folders deep', zip: makeZip({ ...good, [deepName(1800)]: 'x' }), error: /层级过深/ },
    { name: 'nested 33 folders deep', zip: makeZip({ ...good, [deepName(33)]: 'x' }), error: /层级过深/ },
    { name: 'path too long', zip: makeZip({ ...good, [`${`${'p'.repeat(200)}/`.repeat(6)}x.js`]: 'x' }), error: /路径过长/ },
    { name: 'file name too long', zip: makeZip({ ...good, [`${'n'.repeat(256)}.js`]: 'x' }), error: /文件名过长/ },
    { name: 'sizes that lie', zip: lyingSizeZip(), error: /^ZIP 压缩包已损坏或不完整：请重新压缩扩展目录中的内容后再试$/ },
  ];
  for (const c of cases) {
    const r = await inspect(c.zip);
    assert.equal(r.status, 400, c.name);
    assert.match(r.json.error, c.error, c.name);
    const i = await install(c.zip);
    assert.equal(i.status, 400, `${c.name} (install)`);
  }
  assert.deepEqual(extensionFolders(), []);
  assert.equal(fs.existsSync('/etc/evil'), false);
});

test('inspect weighs platform, architecture and the installed version, and installs nothing', async () => {
  const fits = await inspect(extensionZip({ id: 'weigh', version: '2.0.0' }));
  assert.equal(fits.status, 200);
  const expected = {
    id: 'weigh',
    title: 'Hello Tools',
    version: '2.0.0',
    installedVersion: '',
    operation: 'install',
    canInstall: true,
    platforms: ['linux', 'darwin'],
    architectures: ['x64', 'arm64'],
    tools: ['hello'],
    currentPlatform: process.platform,
    currentArch: process.arch,
  };
  for (const [k, v] of Object.entries(expected)) assert.deepEqual(fits.json[k], v, k);
  assert.equal(fits.json.sha256, sha(extensionZip({ id: 'weigh', version: '2.0.0' })));
  assert.deepEqual(extensionFolders(), [], 'inspect writes nothing');

  const installed = await install(extensionZip({ id: 'weigh', version: '2.0.0' }));
  assert.equal(installed.status, 200);
  assert.deepEqual(installed.json, { id: 'weigh', version: '2.0.0' });

  const cases = [
    { over: { version: '2.0.1' }, operation: 'upgrade', canInstall: true },
    { over: { version: '2.0.0' }, operation: 'already-installed', canInstall: true },
    { over: { version: '1.9.9' }, operation: 'downgrade', canInstall: false },
    { over: { version: '2.0.0-beta.1' }, operation: 'downgrade', canInstall: false },
    { over: { version: '3.0.0', platforms: [other] }, operation: 'unsupported-platform', canInstall: false },
    { over: { version: '3.0.0', architectures: [otherArch] }, operation: 'unsupported-architecture', canInstall: false },
  ];
  for (const c of cases) {
    const r = await inspect(extensionZip({ id: 'weigh', ...c.over }));
    assert.equal(r.status, 200);
    assert.equal(r.json.operation, c.operation, JSON.stringify(c.over));
    assert.equal(r.json.canInstall, c.canInstall);
    assert.equal(r.json.installedVersion, '2.0.0');
  }
});

test('install refuses a wrong hash, a downgrade and an unfit platform, keeping the installed version', async () => {
  const v1 = extensionZip({ id: 'keeper', version: '1.0.0' });
  assert.equal((await install(v1)).status, 200);
  const readVersion = () =>
    JSON.parse(fs.readFileSync(path.join(m.dataDir, 'extensions/keeper/bwc-extension.json'), 'utf8')).version;
  const v2 = extensionZip({ id: 'keeper', version: '2.0.0' });
  const cases = [
    { name: 'hash mismatch', zip: v2, hash: sha(v1), status: 409, error: /校验值不一致/ },
    { name: 'missing hash', zip: v2, hash: '', status: 400, error: /缺少扩展包校验值/ },
    { name: 'downgrade', zip: extensionZip({ id: 'keeper', version: '0.9.0' }), status: 409, error: /禁止降级/ },
    { name: 'unfit', zip: extensionZip({ id: 'keeper', version: '3.0.0', platforms: [other] }), status: 409, error: /不支持当前平台/ },
  ];
  for (const c of cases) {
    const r = await install(c.zip, c.hash ?? sha(c.zip));
    assert.equal(r.status, c.status, c.name);
    assert.match(r.json.error, c.error, c.name);
    assert.equal(readVersion(), '1.0.0', c.name);
  }
  const up = await install(v2);
  assert.equal(up.status, 200);
  assert.equal(readVersion(), '2.0.0');
  assert.deepEqual(extensionFolders().filter((n) => n.startsWith('.')), [], 'no staging or backup left');
});

test('a crash during install leaves the previous version, restored at the next start', async () => {
  for (const step of ['extract', 'backup', 'swap']) {
    const dir = tempHome();
    const log = { warn() {}, info() {}, error() {} };
    const v1 = extensionZip({ id: 'crashy', version: '1.0.0' });
    const v2 = extensionZip({ id: 'crashy', version: '2.0.0' });
    const opts = { dir, installedVersionOf: () => null };
    await installPackage(v1, { ...opts, expectedSha256: sha(v1) });
    await assert.rejects(
      installPackage(v2, { ...opts, expectedSha256: sha(v2), installedVersionOf: () => '1.0.0', faultAfter: step }),
      /simulated crash/,
    );
    await recoverInterruptedInstalls(dir, log);
    const version = JSON.parse(fs.readFileSync(path.join(dir, 'crashy/bwc-extension.json'), 'utf8')).version;
    assert.equal(version, step === 'swap' ? '2.0.0' : '1.0.0', step);
    assert.deepEqual(fs.readdirSync(dir), ['crashy'], `${step}: leftovers removed`);
  }
});

test('32 levels and long names within the limits install', async () => {
  const zip = extensionZip({ id: 'nested' }, { [deepName(31)]: 'x', [`${'n'.repeat(250)}.js`]: 'x' });
  const r = await inspect(zip);
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.canInstall, true);
  assert.equal((await install(zip)).status, 200);
  assert.ok(fs.existsSync(path.join(m.dataDir, 'extensions/nested', deepName(31))));
});

test('a manager restarted after a crash in the middle of an install still starts', async () => {
  const home = tempHome();
  const extensions = path.join(home, '.brindlewood-console/extensions');
  const deepTree = (root) => fs.mkdirSync(path.join(root, path.dirname(deepName(1800))), { recursive: true });
  // What an interrupted install of the deep package left: the new version in place, the previous one
  // set aside, a staging folder, each 1800 folders deep.
  deepTree(path.join(extensions, 'deep'));
  fs.writeFileSync(path.join(extensions, 'deep/bwc-extension.json'), JSON.stringify(manifest({ id: 'deep' })));
  fs.writeFileSync(path.join(extensions, 'deep/index.js'), HELLO_SOURCE);
  deepTree(path.join(extensions, '.backup-deep-0123456789ab'));
  deepTree(path.join(extensions, '.staging-0123456789ab'));
  // A leftover deeper than any path may be long cannot be removed by path: logged, left in place.
  const stuck = path.join(extensions, '.staging-ba9876543210');
  fs.mkdirSync(stuck);
  const cwd = process.cwd();
  process.chdir(stuck);
  try {
    for (let i = 0; i < 2100; i++) {
      fs.mkdirSync('ab');
      process.chdir('ab');
    }
  } finally {
    process.chdir(cwd);
  }
  cleanups.push(() => execFileSync('rm', ['-rf', home])); // GNU rm walks any depth

  const restarted = await startManager({ home });
  assert.equal((await restarted.status()).device.id.length, 36);
  await waitFor(() => fs.readdirSync(extensions).length === 2, 'the removable leftovers removed');
  assert.deepEqual(fs.readdirSync(extensions).sort(), ['.staging-ba9876543210', 'deep']);
  await waitFor(() => /cannot clean up/.test(restarted.logText()), 'the stuck leftover logged');
  assert.match(restarted.logText(), /cannot clean up \.staging-ba9876543210 after an interrupted install \(ENAMETOOLONG\)/);
  // The deep folder installed by an older version is reported, not walked for ever.
  const { issues } = (await restarted.request('GET', '/api/extensions')).json;
  assert.match(issues.find((i) => i.id === 'deep').error, /层级超过 32 层/);
});

test('package uploads are bounded in number; a request beyond the bound gets 503 at once', async () => {
  // Requests that have sent part of their body hold their places.
  const held = [];
  for (let i = 0; i < 4; i++) {
    const req = http.request({
      host: '127.0.0.1',
      port: m.port,
      method: 'POST',
      path: '/api/extensions/package/inspect',
      agent: false,
      headers: { 'content-type': 'application/zip', 'content-length': 2048, authorization: `Bearer ${m.key()}` },
    });
    const answered = new Promise((resolve, reject) => {
      req.on('response', (res) => resolve(res.statusCode));
      req.on('error', reject);
    });
    req.write(Buffer.alloc(1024));
    held.push({ req, answered });
  }
  const busy = await waitFor(async () => {
    const r = await inspect(extensionZip());
    return r.status === 503 && r;
  }, 'a request beyond the bound refused');
  assert.equal(busy.json.error, '正在处理的扩展包过多，请稍后再试');
  for (const h of held) h.req.end(Buffer.alloc(1024));
  for (const h of held) assert.equal(await h.answered, 400, 'the held requests are answered');
  assert.equal((await inspect(extensionZip())).status, 200, 'places are given back');
});
