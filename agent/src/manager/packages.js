'use strict';
// Extension packages (ZIP): every entry is checked before anything is written, and an install
// lands through a staging folder that is swapped in, so a failure keeps the previous version.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const yauzl = require('yauzl');
const { MANIFEST_NAME, parseManifest, compareVersions } = require('../common/manifest');
const { BUILTIN_IDS } = require('../common/builtins');
const { MAX_TREE_DEPTH } = require('../common/tree-hash');
const { writeCause } = require('../common/atomic-file');

const MAX_PACKAGE_BYTES = 5 * 1024 * 1024;
const MAX_ENTRIES = 1000;
const MAX_UNPACKED_BYTES = 32 * 1024 * 1024;
const MAX_MANIFEST_BYTES = 64 * 1024;
// Far beyond any real package, well within what every file system and every tree walk handles.
const MAX_PATH_DEPTH = MAX_TREE_DEPTH;
const MAX_PATH_BYTES = 1024;
const MAX_NAME_BYTES = 255;

class PackageError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const S_IFMT = 0o170000;
const S_IFREG = 0o100000;
const S_IFDIR = 0o040000;

// A name as it appears in an error text: a hostile one can be kilobytes long.
function shown(name) {
  return name.length > 120 ? `${name.slice(0, 60)}…${name.slice(-40)}` : name;
}

function entryKind(entry) {
  const name = entry.fileName;
  if (name.includes('\\') || name.includes('\0')) throw new PackageError(`扩展包含有不安全的路径：${shown(name)}`);
  const parts = name.replace(/\/$/, '').split('/');
  if (name.startsWith('/') || /^[A-Za-z]:/.test(name) || parts.some((p) => p === '..' || p === '.' || p === '')) {
    throw new PackageError(`扩展包含有不安全的路径：${shown(name)}`);
  }
  if (parts.length > MAX_PATH_DEPTH) {
    throw new PackageError(`扩展包路径层级过深（超过 ${MAX_PATH_DEPTH} 层）：${shown(name)}`);
  }
  if (Buffer.byteLength(name) > MAX_PATH_BYTES) {
    throw new PackageError(`扩展包路径过长（超过 ${MAX_PATH_BYTES} 字节）：${shown(name)}`);
  }
  if (parts.some((p) => Buffer.byteLength(p) > MAX_NAME_BYTES)) {
    throw new PackageError(`扩展包文件名过长（超过 ${MAX_NAME_BYTES} 字节）：${shown(name)}`);
  }
  if (entry.isEncrypted()) throw new PackageError(`扩展包含有加密文件：${shown(name)}`);
  const madeByUnix = entry.versionMadeBy >> 8 === 3;
  const mode = (entry.externalFileAttributes >>> 16) & S_IFMT;
  const isDir = name.endsWith('/');
  if (madeByUnix && mode !== 0 && mode !== (isDir ? S_IFDIR : S_IFREG)) {
    throw new PackageError(`扩展包含有链接或特殊文件：${shown(name)}`);
  }
  return isDir ? 'dir' : 'file';
}

const NOT_A_ZIP = '所选文件不是 ZIP 压缩包：请选择扩展的 .zip 安装包';
const BROKEN_ZIP = 'ZIP 压缩包已损坏或不完整：请重新压缩扩展目录中的内容后再试';
const NO_MANIFEST = `扩展包根目录缺少 ${MANIFEST_NAME}：请选择含有扩展清单的安装包`;
const FOLDER_ZIPPED = '请压缩扩展目录中的内容，而不是目录本身';

// The archive library's English texts tell a user nothing: each becomes what to do instead.
function yauzlMessage(err) {
  const m = String(err && err.message);
  if (/relative path|absolute path|invalid characters/i.test(m)) return `扩展包含有不安全的路径（${m}）`;
  if (/end of central directory record signature not found/i.test(m)) return NOT_A_ZIP;
  return BROKEN_ZIP;
}

// No manifest at the root: a folder zipped whole has it one level down.
function missingManifestMessage(files) {
  const oneDown = files.some((f) => {
    const parts = f.split('/');
    return parts.length === 2 && parts[1] === MANIFEST_NAME && parts[0] !== '__MACOSX';
  });
  return oneDown ? FOLDER_ZIPPED : NO_MANIFEST;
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
      // Errors of this machine's file system (a full disk while unpacking) are not the package's.
      reject(err instanceof PackageError || err.syscall ? err : new PackageError(yauzlMessage(err)));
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

// Unpacks an entry, up to `limit` bytes (past it the entry fails with `tooLarge`). Resolves to its
// bytes, or, with `keep` false, only to how many there were: inspect unpacks everything so that it
// finds what an install would find (sizes that lie, corrupt data) without holding it.
function unpackEntry(zip, entry, limit, { keep = true, tooLarge = `${entry.fileName} 过大` } = {}) {
  return new Promise((resolve, reject) => {
    zip.openReadStream(entry, (err, stream) => {
      if (err) return reject(new PackageError(yauzlMessage(err)));
      const chunks = [];
      let size = 0;
      stream.on('data', (c) => {
        size += c.length;
        if (size > limit) stream.destroy(new PackageError(tooLarge));
        else if (keep) chunks.push(c);
      });
      stream.on('error', (e) => reject(e instanceof PackageError ? e : new PackageError(yauzlMessage(e))));
      stream.on('end', () => resolve(keep ? Buffer.concat(chunks) : size));
    });
  });
}

const UNPACKED_TOO_LARGE = '扩展包解压后超过 32 MiB 上限';

// Checks the whole archive, every entry unpacked, and reads its manifest. Writes nothing.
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
      if (total + entry.uncompressedSize > MAX_UNPACKED_BYTES) throw new PackageError(UNPACKED_TOO_LARGE);
      files.push(key);
      if (key === MANIFEST_NAME) {
        manifestText = await unpackEntry(zip, entry, MAX_MANIFEST_BYTES);
        total += manifestText.length;
      } else {
        total += await unpackEntry(zip, entry, MAX_UNPACKED_BYTES - total, { keep: false, tooLarge: UNPACKED_TOO_LARGE });
      }
    }
  });
  for (const f of files) {
    const parts = f.split('/');
    for (let i = 1; i < parts.length; i++) {
      if (files.includes(parts.slice(0, i).join('/'))) throw new PackageError(`扩展包路径冲突：${f}`);
    }
  }
  if (manifestText === null) throw new PackageError(missingManifestMessage(files));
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
    const data = await unpackEntry(zip, entry, MAX_UNPACKED_BYTES - total);
    total += data.length;
    fs.writeFileSync(target, data, { flag: 'wx', mode: 0o644 });
  });
}

function randomSuffix() {
  return crypto.randomBytes(6).toString('hex');
}

// Removes a folder tree. Node's asynchronous fs.rm walks the tree without growing the stack; the
// synchronous one recurses on the depth and overflows on a deep tree.
function removeTree(dir) {
  return fs.promises.rm(dir, { recursive: true, force: true, maxRetries: 2 });
}

// Puts back a previous version that an interrupted install had moved aside, at once, then removes
// the other leftovers. A leftover that cannot be handled is logged and left where it is: it must
// not keep the manager from starting. Resolves when the removals are done.
async function recoverInterruptedInstalls(dir, log) {
  let names = [];
  try {
    names = fs.readdirSync(dir);
  } catch (err) {
    if (err.code !== 'ENOENT') log.warn(`cannot look for interrupted installs in ${dir}: ${err.message}`);
    return;
  }
  const leftovers = [];
  for (const name of names) {
    const backup = /^\.backup-(.+)-[0-9a-f]{12}$/.exec(name);
    if (backup && !fs.existsSync(path.join(dir, backup[1]))) {
      try {
        fs.renameSync(path.join(dir, name), path.join(dir, backup[1]));
        log.warn(`restored extension ${backup[1]} after an interrupted install`);
      } catch (err) {
        log.warn(`cannot restore extension ${backup[1]} from ${name} (${err.code || err.message}); left in place`);
      }
    } else if (backup || name.startsWith('.staging-')) {
      leftovers.push(name);
    }
  }
  for (const name of leftovers) {
    try {
      await removeTree(path.join(dir, name));
      log.info(`removed ${name}, left by an interrupted install`);
    } catch (err) {
      log.warn(`cannot clean up ${name} after an interrupted install (${err.code || err.message}); left in place`);
    }
  }
}

// A failure of this machine while installing: a full disk is 507, anything else 500.
function installFailure(err) {
  if (err.code === 'ENOSPC' || err.code === 'EDQUOT') {
    return new PackageError(`磁盘空间不足，扩展未安装（${err.code}）`, 507);
  }
  return new PackageError(`扩展安装失败：${writeCause(err)}`, 500);
}

// Installs a checked package. `faultAfter` lets tests stop the swap at a given step, as a crash
// would.
async function installPackage(buffer, { dir, expectedSha256, installedVersionOf, platform, arch, faultAfter, log }) {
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
  try {
    fs.mkdirSync(staging, { recursive: false, mode: 0o755 });
    await extractTo(buffer, staging);
    fault('extract');
  } catch (err) {
    if (!faultAfter) await removeTree(staging);
    throw err instanceof PackageError ? err : installFailure(err);
  }
  const hadPrevious = fs.existsSync(target);
  try {
    if (hadPrevious) fs.renameSync(target, backup);
    fault('backup');
    fs.renameSync(staging, target);
  } catch (err) {
    if (faultAfter) throw err; // a simulated crash leaves the disk as a real one would
    if (hadPrevious && !fs.existsSync(target)) fs.renameSync(backup, target);
    await removeTree(staging);
    throw installFailure(err);
  }
  fault('swap');
  if (hadPrevious) {
    // The new version is in place; a backup that will not go is removed at the next start.
    await removeTree(backup).catch((err) => {
      if (log) log.warn(`cannot remove the previous version of ${id} (${err.code || err.message}); removed at the next start`);
    });
  }
  return { id, version: inspection.version };
}

module.exports = {
  inspectPackage,
  installPackage,
  recoverInterruptedInstalls,
  removeTree,
  randomSuffix,
  PackageError,
  MAX_PACKAGE_BYTES,
  MAX_PATH_DEPTH,
};
