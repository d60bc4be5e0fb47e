'use strict';
// Reads the extensions folder (~/.brindlewood-console/extensions/<id>/): each folder's manifest and
// a hash of its files, and the problems that keep one from running. A tree's hash is computed again
// only when its files' sizes and times change. Folders and files owned by another account may have
// been planted: they are neither listed nor loaded, and said once in the activities.
const fs = require('node:fs');
const path = require('node:path');
const { MANIFEST_NAME, isValidId, parseManifest } = require('../common/manifest');
const { BUILTIN_IDS } = require('../common/builtins');
const { treeHash, treeFingerprint, listFiles } = require('../common/tree-hash');
const { foreignOwnerOf } = require('./agent-folder');
const { fitsMachine } = require('./extension-trust');

// The first file or folder of an extension's tree owned by another account, as { rel, uid }, or
// null.
function foreignEntryIn(root) {
  const folders = new Set();
  for (const rel of listFiles(root)) {
    const uid = foreignOwnerOf(path.join(root, rel));
    if (uid !== null) return { rel, uid };
    const parts = rel.split('/');
    for (let i = 1; i < parts.length; i++) folders.add(parts.slice(0, i).join('/'));
  }
  for (const rel of folders) {
    const uid = foreignOwnerOf(path.join(root, rel));
    if (uid !== null) return { rel, uid };
  }
  return null;
}

// `judge(id, manifest, hash)` gives { approved, problem } (extension-trust.js). The scan gives
// { installed: Map id -> { manifest, hash, dir, approved }, issues: [{ id, error }] }.
function createScanner({ dir, log, activity, platform, arch, judge }) {
  const hashCache = new Map(); // id -> { fingerprint, hash, stranger }
  const strangersShown = new Map(); // id -> the activity line shown for its foreign-owned files

  const reportStranger = (id, found, problem) => {
    const where = found.rel ? `extensions/${id}/${found.rel}` : `extensions/${id}`;
    problem(`${where} 属于其他账户（uid ${found.uid}），已忽略`);
    const line = `已忽略扩展 ${id}：${where} 属于其他账户（uid ${found.uid}）`;
    if (strangersShown.get(id) !== line) {
      strangersShown.set(id, line);
      log.warn(`extension ${id}: ${where} belongs to another account (uid ${found.uid}); ignored`);
      activity(line);
    }
  };

  // The hash of the tree and its first foreign-owned entry, from the cache while its files are as they were.
  const filesOf = (id, root) => {
    const fingerprint = treeFingerprint(root);
    let cached = hashCache.get(id);
    if (!cached || cached.fingerprint !== fingerprint) {
      cached = { fingerprint, hash: treeHash(root), stranger: foreignEntryIn(root) };
      hashCache.set(id, cached);
    }
    return cached;
  };

  // One folder: its entry, or null when it cannot be listed; its problems go to `problem`.
  const scanFolder = (id, problem) => {
    const refuse = (error) => {
      problem(error);
      return null;
    };
    const ignoreStranger = (found) => {
      reportStranger(id, found, problem);
      return null;
    };
    const root = path.join(dir, id);
    const ownerOfFolder = foreignOwnerOf(root);
    if (ownerOfFolder !== null) return ignoreStranger({ rel: '', uid: ownerOfFolder });
    if (!isValidId(id)) return refuse('文件夹名不是有效的扩展 ID');
    if (BUILTIN_IDS.has(id)) return refuse('与内置扩展同名，已忽略');
    let manifest;
    try {
      manifest = parseManifest(fs.readFileSync(path.join(root, MANIFEST_NAME)));
    } catch (err) {
      return refuse(err.code === 'ENOENT' ? `缺少 ${MANIFEST_NAME}` : `清单无效：${err.message}`);
    }
    if (manifest.id !== id) return refuse(`清单中的 id（${manifest.id}）与文件夹名不一致`);
    let files;
    try {
      files = filesOf(id, root);
    } catch (err) {
      return refuse(`无法读取扩展文件：${err.message}`);
    }
    if (files.stranger) return ignoreStranger(files.stranger);
    strangersShown.delete(id);
    const trust = judge(id, manifest, files.hash);
    if (trust.problem) problem(trust.problem);
    if (!fitsMachine(manifest, platform, arch)) problem(`此扩展不支持当前平台（${platform}/${arch}）`);
    if (!fs.existsSync(path.join(root, manifest.entry))) problem(`缺少入口文件 ${manifest.entry}`);
    return { manifest, hash: files.hash, dir: root, approved: trust.approved };
  };

  return function scan() {
    const installed = new Map();
    const issues = [];
    let names = [];
    try {
      names = fs.readdirSync(dir, { withFileTypes: true });
    } catch (err) {
      issues.push({ id: 'extensions', error: `无法读取扩展目录：${err.message}` });
    }
    // Hidden folders are the staging and backup folders of installs.
    for (const d of names.filter((n) => !n.name.startsWith('.') && n.isDirectory())) {
      const found = scanFolder(d.name, (error) => issues.push({ id: d.name, error }));
      if (found) installed.set(d.name, found);
    }
    for (const id of hashCache.keys()) if (!installed.has(id)) hashCache.delete(id);
    const stillPlanted = new Set(issues.map((i) => i.id));
    for (const id of strangersShown.keys()) if (!stillPlanted.has(id)) strangersShown.delete(id);
    return { installed, issues };
  };
}

module.exports = { createScanner };
