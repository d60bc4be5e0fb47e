'use strict';
// Content hash of an extension folder: binds trust to the exact files that were reviewed.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

// Deeper folders are refused: packages cannot hold them, and a walk of thousands of levels by path
// costs seconds of the manager's time on every scan.
const MAX_TREE_DEPTH = 32;

// Files under `root` in name order, depth first. Walked with an explicit stack, never recursion on
// the depth.
function listFiles(root) {
  const out = [];
  const byName = (a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0); // reversed: popped in order
  const pending = [{ rel: '', dir: true }];
  while (pending.length > 0) {
    const { rel, dir } = pending.pop();
    if (!dir) {
      out.push(rel);
      continue;
    }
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

// Cheap fingerprint from file metadata; a change triggers a full hash.
function treeFingerprint(root) {
  const h = crypto.createHash('sha256');
  for (const rel of listFiles(root)) {
    const st = fs.statSync(path.join(root, rel));
    h.update(`${rel}\0${st.size}\0${st.mtimeMs}\0${st.ctimeMs}\0${st.ino}\n`);
  }
  return h.digest('hex');
}

function treeHash(root) {
  const h = crypto.createHash('sha256');
  for (const rel of listFiles(root)) {
    const data = fs.readFileSync(path.join(root, rel));
    h.update(`${rel}\0${data.length}\0`);
    h.update(data);
  }
  return h.digest('hex');
}

module.exports = { treeHash, treeFingerprint, listFiles, MAX_TREE_DEPTH };
