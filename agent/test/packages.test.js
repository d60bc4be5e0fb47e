'use strict';
// Extension packages: every unsafe or unfit ZIP is refused before anything is written; inspect
// weighs platform and installed version; install checks the hash and swaps the folder in.
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startManager, makeZip, manifest, extensionZip, HELLO_SOURCE, tempHome } = require('./helpers');
const { installPackage, recoverInterruptedInstalls } = require('../src/manager/packages');

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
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
    { name: 'not a ZIP', zip: Buffer.from('this is not a zip file at all, really'), error: /不是有效的 ZIP/ },
    { name: 'truncated ZIP', zip: extensionZip().subarray(0, 60), error: /不是有效的 ZIP/ },
    { name: 'no manifest', zip: makeZip({ 'index.js': HELLO_SOURCE }), error: /缺少 bwc-extension.json/ },
    { name: 'manifest not JSON', zip: makeZip({ ...good, 'bwc-extension.json': '{' }), error: /清单无效/ },
    { name: 'bad id', zip: extensionZip({ id: '../x' }), error: /字段 id 无效/ },
    { name: 'bad version', zip: extensionZip({ version: 'latest' }), error: /version/ },
    { name: 'entry outside', zip: extensionZip({ entry: '../index.js' }), error: /entry/ },
    { name: 'entry missing', zip: extensionZip({ entry: 'main.js' }), error: /缺少入口文件/ },
    { name: 'no tools', zip: extensionZip({ tools: [] }), error: /tools/ },
    { name: 'built-in id', zip: extensionZip({ id: 'apply-patch' }), error: /内置扩展/ },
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
    recoverInterruptedInstalls(dir, log);
    const version = JSON.parse(fs.readFileSync(path.join(dir, 'crashy/bwc-extension.json'), 'utf8')).version;
    assert.equal(version, step === 'swap' ? '2.0.0' : '1.0.0', step);
    assert.deepEqual(fs.readdirSync(dir), ['crashy'], `${step}: leftovers removed`);
  }
});
