'use strict';
// Settings files: written so that readers see either the old or the new content, never a torn one,
// and a failed write leaves the folder as it was. A file the program could not take in is kept
// beside it rather than overwritten.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

// Why a write failed, in the words the interface shows; the system's code stays in brackets.
const WRITE_CAUSES = {
  ENOSPC: '磁盘空间不足',
  EDQUOT: '磁盘配额已用完',
  EROFS: '磁盘为只读',
  EACCES: '没有写入权限',
  EPERM: '没有写入权限',
};

// Why a file could not be read, in the same form.
const READ_CAUSES = {
  EACCES: '没有读取权限',
  EPERM: '没有读取权限',
  EIO: '读取时发生输入输出错误',
  EMFILE: '打开的文件过多',
  ENFILE: '打开的文件过多',
};

const causeText = (causes) => (err) => {
  const cause = causes[err && err.code];
  if (cause) return `${cause}（${err.code}）`;
  return (err && err.message) || String(err);
};
const writeCause = causeText(WRITE_CAUSES);
const readCause = causeText(READ_CAUSES);

// A file that exists but cannot be read (permissions, an I/O error, no descriptor left) is not
// damaged: it stays where it is. Parse and shape errors, and a folder in its place, are damage.
function isReadError(err) {
  return !(err instanceof SyntaxError) && !!err.code && err.code !== 'EISDIR';
}

// A failed save as the local service answers it: 500 with what could not be saved and why.
function saveError(what, err) {
  const e = new Error(`无法保存${what}：${writeCause(err)}`);
  e.status = 500;
  e.cause = err;
  return e;
}

function syncFolder(dir) {
  let fd = null;
  try {
    fd = fs.openSync(dir, 'r');
    fs.fsyncSync(fd);
  } catch {
    // Not every file system syncs folders; the rename is done either way.
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// Keeps the current content of `file` under the name `keepAs`: a hard link, or a copy (mode 0600)
// where a link is not possible. False when there is no file to keep.
function keepCopy(file, keepAs) {
  try {
    fs.linkSync(file, keepAs);
    return true;
  } catch (err) {
    if (err.code === 'ENOENT') return false;
    if (err.code === 'EEXIST') throw err;
  }
  const content = fs.readFileSync(file);
  try {
    fs.writeFileSync(keepAs, content, { flag: 'wx', mode: 0o600 });
  } catch (err) {
    if (err.code !== 'EEXIST') fs.rmSync(keepAs, { force: true });
    throw err;
  }
  return true;
}

// Replaces `file` with `content`: a temporary beside it, written and synced, then renamed over it.
// With `keepAs`, the current content is first kept under that name. On any failure the temporary
// (and a copy made for this write) is removed and the error thrown: the file is unchanged.
function writeFileAtomic(file, content, mode = 0o600, { keepAs } = {}) {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true });
  const kept = keepAs ? keepCopy(file, keepAs) : false;
  const tmp = path.join(dir, `.${path.basename(file)}.${crypto.randomBytes(6).toString('hex')}.tmp`);
  let fd = null;
  try {
    fd = fs.openSync(tmp, 'wx', mode);
    fs.writeFileSync(fd, content);
    fs.fchmodSync(fd, mode); // the umask narrows the mode given to open; be exact
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = null;
    fs.renameSync(tmp, file);
  } catch (err) {
    if (fd !== null) fs.closeSync(fd);
    for (const leftover of kept ? [tmp, keepAs] : [tmp]) {
      try {
        fs.rmSync(leftover, { force: true });
      } catch {
        /* the stale-temporary clean-up at the next start removes it */
      }
    }
    throw err;
  }
  syncFolder(dir);
}

// Moves a file (or whatever is in its place) aside as `<name>.broken-<ms>`; gives the new name,
// or null when there was nothing to move.
function setAside(file) {
  const aside = `${file}.broken-${Date.now()}`;
  try {
    fs.renameSync(file, aside);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  return aside;
}

function readJsonFile(file, fallback) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return fallback;
    throw err;
  }
  return JSON.parse(text);
}

module.exports = { writeFileAtomic, readJsonFile, setAside, keepCopy, writeCause, readCause, isReadError, saveError };
