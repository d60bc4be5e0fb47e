'use strict';
// Extension packages (ZIP): every entry is checked before anything is written, and an install
// lands through a staging folder that is swapped in, so a failure keeps the previous version.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const yauzl = require('yauzl');
const { MANIFEST_NAME, parseManifest, compareVersions } = require('../common/manifest');
const { BUILTIN_IDS } = require('../common/builtins');

const MAX_PACKAGE_BYTES = 5 * 1024 * 1024;
const MAX_ENTRIES = 1000;
const MAX_UNPACKED_BYTES = 32 * 1024 * 1024;
const MAX_MANIFEST_BYTES = 64 * 1024;

class PackageError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const S_IFMT = 0o170000;
const S_IFREG = 0o100000;
const S_IFDIR = 0o040000;

function entryKind(entry) {
  const name = entry.fileName;
  if (name.includes('\\') || name.includes('\0')) throw new PackageError(`扩展包含有不安全的路径：${name}`);
  const parts = name.replace(/\/$/, '').split('/');
  if (name.startsWith('/') || /^[A-Za-z]:/.test(name) || parts.some((p) => p === '..' || p === '.' || p === '')) {
    throw new PackageError(`扩展包含有不安全的路径：${name}`);
  }
  if (entry.isEncrypted()) throw new PackageError(`扩展包含有加密文件：${name}`);
  const madeByUnix = entry.versionMadeBy >> 8 === 3;
  const mode = (entry.externalFileAttributes >>> 16) & S_IFMT;
  const isDir = name.endsWith('/');
  if (madeByUnix && mode !== 0 && mode !== (isDir ? S_IFDIR : S_IFREG)) {
    throw new PackageError(`扩展包含有链接或特殊文件：${name}`);
  }
  return isDir ? 'dir' : 'file';
}

function yauzlMessage(err) {
  const m = String(err && err.message);
  if (/relative path|absolute path|invalid characters/i.test(m)) return `扩展包含有不安全的路径（${m}）`;
  return `不是有效的 ZIP 扩展包（${m}）`;
}

function openZip(buffer) {
  return new Promise((resolve, reject) => {
    yauzl.fromBuffer(buffer, { lazyEntries: true, validateEntrySizes: true, strictFileNames: true }, (err, zip) =>
      err ? reject(new PackageError(yauzlMessage(err))) : resolve(zip),
    );
  });
}

// Walks the entries; onEntry(entry, kind) may return a promise (e.g. to read the entry).
function walkZip(zip, onEntry) {
  return new Promise((resolve, reject) => {
    let failed = false;
    const fail = (err) => {
      if (failed) return;
      failed = true;
      zip.close();
      reject(err instanceof PackageError ? err : new PackageError(yauzlMessage(err)));
    };
    zip.on('error', fail);
    zip.on('entry', (entry) => {
      Promise.resolve()
        .then(() => onEntry(entry))
        .then(() => zip.readEntry(), fail);
    });
    zip.on('end', () => {
      if (!failed) resolve();
    });
    zip.readEntry();
  });
}

function readEntry(zip, entry, limit) {
  return new Promise((resolve, reject) => {
    zip.openReadStream(entry, (err, stream) => {
      if (err) return reject(new PackageError(yauzlMessage(err)));
      const chunks = [];
      let size = 0;
      stream.on('data', (c) => {
        size += c.length;
        if (size > limit) stream.destroy(new PackageError(`${entry.fileName} 过大`));
        else chunks.push(c);
      });
      stream.on('error', (e) => reject(e instanceof PackageError ? e : new PackageError(yauzlMessage(e))));
      stream.on('end', () => resolve(Buffer.concat(chunks)));
    });
  });
}

// Checks the whole archive and reads its manifest. Writes nothing.
async function readPackage(buffer) {
  if (!Buffer.isBuffer(buffer) || buffer.length === 0) throw new PackageError('扩展包为空');
  if (buffer.length > MAX_PACKAGE_BYTES) throw new PackageError('扩展包超过 5 MiB 上限', 413);
  const zip = await openZip(buffer);
  if (zip.entryCount > MAX_ENTRIES) {
    zip.close();
    throw new PackageError(`扩展包文件过多（超过 ${MAX_ENTRIES} 个）`);
  }
  const names = new Set();
  const files = [];
  let total = 0;
  let manifestText = null;
  await walkZip(zip, async (entry) => {
    const kind = entryKind(entry);
    const key = entry.fileName.replace(/\/$/, '');
    if (names.has(key)) throw new PackageError(`扩展包含有重复的条目：${key}`);
    names.add(key);
    if (kind === 'file') {
      total += entry.uncompressedSize;
      if (total > MAX_UNPACKED_BYTES) throw new PackageError('扩展包解压后超过 32 MiB 上限');
      files.push(key);
      if (key === MANIFEST_NAME) manifestText = await readEntry(zip, entry, MAX_MANIFEST_BYTES);
    }
  });
  for (const f of files) {
    const parts = f.split('/');
    for (let i = 1; i < parts.length; i++) {
      if (files.includes(parts.slice(0, i).join('/'))) throw new PackageError(`扩展包路径冲突：${f}`);
    }
  }
  if (manifestText === null) throw new PackageError(`扩展包根目录缺少 ${MANIFEST_NAME}`);
  let manifest;
  try {
    manifest = parseManifest(manifestText);
  } catch (err) {
    throw new PackageError(`扩展清单无效：${err.message}`);
  }
  if (BUILTIN_IDS.has(manifest.id)) throw new PackageError(`不能覆盖内置扩展 ${manifest.id}`);
  if (!files.includes(manifest.entry)) throw new PackageError(`扩展包缺少入口文件 ${manifest.entry}`);
  return { manifest, sha256: crypto.createHash('sha256').update(buffer).digest('hex') };
}

function weigh(manifest, installedVersion, platform, arch) {
  if (!manifest.platforms.includes(platform)) return 'unsupported-platform';
  if (!manifest.architectures.includes(arch)) return 'unsupported-architecture';
  if (!installedVersion) return 'install';
  const c = compareVersions(manifest.version, installedVersion);
  return c > 0 ? 'upgrade' : c === 0 ? 'already-installed' : 'downgrade';
}

const INSTALLABLE = new Set(['install', 'upgrade', 'already-installed']);

async function inspectPackage(buffer, { installedVersionOf, platform = process.platform, arch = process.arch }) {
  const { manifest, sha256 } = await readPackage(buffer);
  const installedVersion = installedVersionOf(manifest.id);
  const operation = weigh(manifest, installedVersion, platform, arch);
  return {
    id: manifest.id,
    title: manifest.title,
    description: manifest.description,
    version: manifest.version,
    installedVersion: installedVersion || '',
    operation,
    canInstall: INSTALLABLE.has(operation),
    sha256,
    platforms: manifest.platforms,
    architectures: manifest.architectures,
    tools: manifest.tools.map((t) => t.name),
    currentPlatform: platform,
    currentArch: arch,
  };
}

async function extractTo(buffer, dest) {
  const zip = await openZip(buffer);
  let total = 0;
  await walkZip(zip, async (entry) => {
    const kind = entryKind(entry);
    const target = path.join(dest, entry.fileName);
    if (kind === 'dir') {
      fs.mkdirSync(target, { recursive: true, mode: 0o755 });
      return;
    }
    fs.mkdirSync(path.dirname(target), { recursive: true, mode: 0o755 });
    const data = await readEntry(zip, entry, MAX_UNPACKED_BYTES - total);
    total += data.length;
    fs.writeFileSync(target, data, { flag: 'wx', mode: 0o644 });
  });
}

function randomSuffix() {
  return crypto.randomBytes(6).toString('hex');
}

// Puts back a previous version that an interrupted install had moved aside, and removes leftovers.
function recoverInterruptedInstalls(dir, log) {
  let names = [];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    const full = path.join(dir, name);
    const backup = /^\.backup-(.+)-[0-9a-f]{12}$/.exec(name);
    if (backup && !fs.existsSync(path.join(dir, backup[1]))) {
      fs.renameSync(full, path.join(dir, backup[1]));
      log.warn(`restored extension ${backup[1]} after an interrupted install`);
    } else if (backup || name.startsWith('.staging-')) {
      fs.rmSync(full, { recursive: true, force: true });
    }
  }
}

// Installs a checked package. `faultAfter` lets tests stop the swap at a given step, as a crash
// would.
async function installPackage(buffer, { dir, expectedSha256, installedVersionOf, platform, arch, faultAfter }) {
  const inspection = await inspectPackage(buffer, { installedVersionOf, platform, arch });
  if (typeof expectedSha256 !== 'string' || expectedSha256.toLowerCase() !== inspection.sha256) {
    throw new PackageError('扩展包校验值不一致，请重新选择并检查扩展包', 409);
  }
  if (!inspection.canInstall) {
    const why =
      inspection.operation === 'downgrade'
        ? `已安装更高的版本 v${inspection.installedVersion}，禁止降级`
        : `此扩展包不支持当前平台（${inspection.currentPlatform}/${inspection.currentArch}）`;
    throw new PackageError(why, 409);
  }
  const fault = (step) => {
    if (faultAfter === step) throw new Error(`simulated crash after ${step}`);
  };
  const id = inspection.id;
  const staging = path.join(dir, `.staging-${randomSuffix()}`);
  const target = path.join(dir, id);
  const backup = path.join(dir, `.backup-${id}-${randomSuffix()}`);
  fs.mkdirSync(staging, { recursive: false, mode: 0o755 });
  try {
    await extractTo(buffer, staging);
    fault('extract');
  } catch (err) {
    if (!faultAfter) fs.rmSync(staging, { recursive: true, force: true });
    throw err instanceof PackageError ? err : new PackageError(`扩展安装失败：${err.message}`, 500);
  }
  const hadPrevious = fs.existsSync(target);
  try {
    if (hadPrevious) fs.renameSync(target, backup);
    fault('backup');
    fs.renameSync(staging, target);
  } catch (err) {
    if (faultAfter) throw err; // a simulated crash leaves the disk as a real one would
    if (hadPrevious && !fs.existsSync(target)) fs.renameSync(backup, target);
    fs.rmSync(staging, { recursive: true, force: true });
    throw new PackageError(`扩展安装失败：${err.message}`, 500);
  }
  fault('swap');
  if (hadPrevious) fs.rmSync(backup, { recursive: true, force: true });
  return { id, version: inspection.version };
}

module.exports = {
  inspectPackage,
  installPackage,
  recoverInterruptedInstalls,
  PackageError,
  MAX_PACKAGE_BYTES,
};
