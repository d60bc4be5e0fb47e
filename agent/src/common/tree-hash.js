'use strict';
// Content hash of an extension folder: binds trust to the exact files that were reviewed. The Agent
// runs an extension from a private copy made by the same reads that hash it, so that what runs is
// what was hashed.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

// Deeper folders are refused: packages cannot hold them, and a walk of thousands of levels by path
// costs seconds of the manager's time on every scan.
const MAX_TREE_DEPTH = 32;
const CHUNK_BYTES = 64 * 1024;

// Entries under `root` (not `root` itself) in name order, depth first, each folder before what it
// holds, as { rel, dir }. Walked with an explicit stack, never recursion on the depth. Anything but
// a file or a folder (a symbolic link, a device) is refused.
function listTree(root) {
  const out = [];
  const byName = (a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0); // reversed: popped in order
  const pending = [{ rel: '', dir: true }];
  while (pending.length > 0) {
    const entry = pending.pop();
    if (entry.rel) out.push(entry);
    if (!entry.dir) continue;
    const { rel } = entry;
    if (rel.split('/').length > MAX_TREE_DEPTH) throw new Error(`文件夹层级超过 ${MAX_TREE_DEPTH} 层：${rel.slice(0, 60)}…`);
    const entries = fs.readdirSync(path.join(root, rel), { withFileTypes: true }).sort(byName);
    for (const e of entries) {
      const child = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) pending.push({ rel: child, dir: true });
      else if (e.isFile()) pending.push({ rel: child, dir: false });
      else throw new Error(`unsupported file type: ${child}`);
    }
  }
  return out;
}

const listFiles = (root) => listTree(root).filter((e) => !e.dir).map((e) => e.rel);

// Every entry of the tree with its lstat, as { rel, dir, st }.
const treeStats = (root) => listTree(root).map((e) => ({ ...e, st: fs.lstatSync(path.join(root, e.rel)) }));

// Cheap fingerprint of the files' metadata (from `treeStats`); a change triggers a full hash.
function treeFingerprint(stats) {
  const h = crypto.createHash('sha256');
  for (const { rel, dir, st } of stats) if (!dir) h.update(`${rel}\0${st.size}\0${st.mtimeMs}\0${st.ctimeMs}\0${st.ino}\n`);
  return h.digest('hex');
}

function writeAll(fd, data) {
  for (let done = 0; done < data.length; ) done += fs.writeSync(fd, data, done, data.length - done);
}

// Hashes every file of the tree, each read once in chunks; with `copy` ({ target, maxFiles,
// maxBytes }: an empty folder of the caller's), the same bytes are written to a copy of the tree
// there, files 0600 (0700 when the owner may run them) and folders 0700. A file is opened without
// following a link, and one whose size changes while it is read is refused.
function hashTree(root, copy = null) {
  const hash = crypto.createHash('sha256');
  const chunk = Buffer.allocUnsafe(CHUNK_BYTES);
  let files = 0;
  let bytes = 0;
  for (const { rel, dir } of listTree(root)) {
    if (dir) {
      if (copy) fs.mkdirSync(path.join(copy.target, rel), { mode: 0o700 });
      continue;
    }
    const fd = fs.openSync(path.join(root, rel), fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    let out;
    try {
      const st = fs.fstatSync(fd);
      if (!st.isFile()) throw new Error(`unsupported file type: ${rel}`);
      if (copy) {
        files += 1;
        bytes += st.size;
        if (files > copy.maxFiles || bytes > copy.maxBytes) {
          throw new Error(`扩展文件超过 ${copy.maxFiles} 个或 ${copy.maxBytes / 1024 / 1024} MiB，未复制`);
        }
        out = fs.openSync(path.join(copy.target, rel), 'wx', st.mode & 0o100 ? 0o700 : 0o600);
      }
      hash.update(`${rel}\0${st.size}\0`);
      let read = 0;
      for (let n; read <= st.size && (n = fs.readSync(fd, chunk, 0, CHUNK_BYTES, null)) > 0; read += n) {
        hash.update(chunk.subarray(0, n));
        if (out !== undefined) writeAll(out, chunk.subarray(0, n));
      }
      if (read !== st.size) throw new Error(`文件在读取时发生了变化：${rel}`);
    } finally {
      fs.closeSync(fd);
      if (out !== undefined) fs.closeSync(out);
    }
  }
  return hash.digest('hex');
}

const treeHash = (root) => hashTree(root);

// Copies the tree into `target`, an empty private folder, and gives the hash of the bytes copied.
const copyTree = (root, target, limits) => hashTree(root, { target, ...limits });

module.exports = { treeHash, copyTree, treeStats, treeFingerprint, listFiles, MAX_TREE_DEPTH };
