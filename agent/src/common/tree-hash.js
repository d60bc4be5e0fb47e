'use strict';
// Content hash of an extension folder: binds trust to the exact files that were reviewed.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

function listFiles(root) {
  const out = [];
  const walk = (rel) => {
    const entries = fs.readdirSync(path.join(root, rel), { withFileTypes: true });
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const e of entries) {
      const child = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(child);
      else if (e.isFile()) out.push(child);
      else throw new Error(`unsupported file type: ${child}`);
    }
  };
  walk('');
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

module.exports = { treeHash, treeFingerprint, listFiles };
