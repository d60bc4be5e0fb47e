'use strict';
// Reads the extensions folder (~/.brindlewood-console/extensions/<id>/): each folder's manifest and
// a hash of its files, and the problems that keep one from running. A tree's hash is computed again
// only when its files' sizes and times change. Folders and files owned by another account, or that
// the group or others may write to, may have been planted or changed by someone else: they are
// neither listed nor loaded, and said once in the activities.
const fs = require('node:fs');
const path = require('node:path');
const { MANIFEST_NAME, isValidId, parseManifest } = require('../common/manifest');
const { BUILTIN_IDS } = require('../common/builtins');
const { treeHash, treeFingerprint, treeStats } = require('../common/tree-hash');
const { foreignOwner, writableByOthers, octalMode } = require('./agent-folder');
const { fitsMachine } = require('./extension-trust');

// Why someone else could have written the entry `st` (an lstat), as { uid } or { mode }, or null.
function strangerAccess(st) {
  const uid = foreignOwner(st);
  if (uid !== null) return { uid };
  return writableByOthers(st) ? { mode: st.mode } : null;
}

// The first file or folder of an extension's tree (from `treeStats`) that someone else could have
// written, as { rel, uid } or { rel, mode }, or null.
function strangerEntryIn(stats) {
  for (const { rel, st } of stats) {
    const access = strangerAccess(st);
    if (access) return { rel, ...access };
  }
  return null;
}

// `judge(id, manifest, hash)` gives { approved, problem } (extension-trust.js). The scan gives
// { installed: Map id -> { manifest, hash, dir, approved }, issues: [{ id, error }] }.
function createScanner({ dir, log, activity, platform, arch, judge }) {
  const hashCache = new Map(); // id -> { fingerprint, hash }
  const strangersShown = new Map(); // id -> the activity line shown for the entry someone else could have written

  const reportStranger = (id, found, problem) => {
    const where = found.rel ? `extensions/${id}/${found.rel}` : `extensions/${id}`;
    const why = found.uid !== undefined ? `属于其他账户（uid ${found.uid}）` : `允许其他账户写入（权限 ${octalMode(found.mode)}）`;
    problem(`${where} ${why}，已忽略`);
    const line = `已忽略扩展 ${id}：${where} ${why}`;
    if (strangersShown.get(id) !== line) {
      strangersShown.set(id, line);
      const said = found.uid !== undefined ? `belongs to another account (uid ${found.uid})` : `is writable by others (mode ${octalMode(found.mode)})`;
      log.warn(`extension ${id}: ${where} ${said}; ignored`);
      activity(line);
    }
  };

  // The hash of the tree, from the cache while its files are as they were, and its first entry that
  // someone else could have written (owner and mode are read at every scan, from the same lstat).
  const filesOf = (id, root) => {
    const stats = treeStats(root);
    const fingerprint = treeFingerprint(stats);
    let cached = hashCache.get(id);
    if (!cached || cached.fingerprint !== fingerprint) {
      cached = { fingerprint, hash: treeHash(root) };
      hashCache.set(id, cached);
    }
    return { hash: cached.hash, stranger: strangerEntryIn(stats) };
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
    let folder;
    try {
      folder = fs.lstatSync(root);
    } catch (err) {
      return refuse(`无法读取扩展文件：${err.message}`);
    }
    const folderAccess = strangerAccess(folder);
    if (folderAccess) return ignoreStranger({ rel: '', ...folderAccess });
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
