'use strict';
// The extension registry: installed extensions under ~/.brindlewood-console/extensions/<id>/,
// their switch and trust state, and the set the Agent may run. Trust is bound to a version and a
// hash of its files; a folder whose files change after approval is no longer approved.
const fs = require('node:fs');
const path = require('node:path');
const { MANIFEST_NAME, isValidId, parseManifest } = require('../common/manifest');
const { BUILTIN_EXTENSIONS, BUILTIN_IDS } = require('../common/builtins');
const { treeHash, treeFingerprint } = require('../common/tree-hash');
const { writeFileAtomic, readJsonFile } = require('../common/atomic-file');

const SCAN_INTERVAL_MS = 1000;

class ExtensionError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function createRegistry({ dir, stateFile, log, platform = process.platform, arch = process.arch }) {
  try {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  } catch (err) {
    log.error(`cannot create the extensions folder ${dir}: ${err.message}`); // the scan reports it too
  }
  let state = loadState(stateFile, log);
  const hashCache = new Map(); // id -> { fingerprint, hash }
  let installed = new Map(); // id -> { manifest, hash, dir }
  let scanIssues = [];
  const agentIssues = new Map(); // id -> text reported by the Agent when loading failed
  const listeners = new Set();
  let lastSignature = '';
  let timer = null;

  const saveState = () => writeFileAtomic(stateFile, `${JSON.stringify(state, null, 2)}\n`, 0o600);
  const entryState = (id) => state.extensions[id] || { enabled: true, approved: null };

  const scan = () => {
    const found = new Map();
    const issues = [];
    let names = [];
    try {
      names = fs.readdirSync(dir, { withFileTypes: true });
    } catch (err) {
      issues.push({ id: 'extensions', error: `无法读取扩展目录：${err.message}` });
    }
    for (const d of names) {
      if (d.name.startsWith('.')) continue; // staging and backup folders of installs
      const id = d.name;
      const problem = (error) => issues.push({ id, error });
      if (!d.isDirectory()) continue;
      if (!isValidId(id)) {
        problem('文件夹名不是有效的扩展 ID');
        continue;
      }
      if (BUILTIN_IDS.has(id)) {
        problem('与内置扩展同名，已忽略');
        continue;
      }
      const root = path.join(dir, id);
      let manifest;
      try {
        manifest = parseManifest(fs.readFileSync(path.join(root, MANIFEST_NAME)));
      } catch (err) {
        problem(err.code === 'ENOENT' ? `缺少 ${MANIFEST_NAME}` : `清单无效：${err.message}`);
        continue;
      }
      if (manifest.id !== id) {
        problem(`清单中的 id（${manifest.id}）与文件夹名不一致`);
        continue;
      }
      let hash;
      try {
        const fingerprint = treeFingerprint(root);
        const cached = hashCache.get(id);
        hash = cached && cached.fingerprint === fingerprint ? cached.hash : treeHash(root);
        hashCache.set(id, { fingerprint, hash });
      } catch (err) {
        problem(`无法读取扩展文件：${err.message}`);
        continue;
      }
      const st = entryState(id);
      const approved = !!(st.approved && st.approved.version === manifest.version && st.approved.sha256 === hash);
      if (st.approved && st.approved.version === manifest.version && !approved) {
        problem('扩展文件在信任后发生了变化，已停止运行；请重新审核代码后再信任');
      }
      if (!manifest.platforms.includes(platform) || !manifest.architectures.includes(arch)) {
        problem(`此扩展不支持当前平台（${platform}/${arch}）`);
      }
      if (!fs.existsSync(path.join(root, manifest.entry))) problem(`缺少入口文件 ${manifest.entry}`);
      found.set(id, { manifest, hash, dir: root, approved });
    }
    for (const id of hashCache.keys()) if (!found.has(id)) hashCache.delete(id);
    installed = found;
    scanIssues = issues;
    const signature = JSON.stringify([list(), runnable()]);
    if (signature !== lastSignature) {
      lastSignature = signature;
      for (const fn of listeners) fn();
    }
  };

  const runnableEntry = (id, e) =>
    e.approved &&
    entryState(id).enabled &&
    e.manifest.platforms.includes(platform) &&
    e.manifest.architectures.includes(arch) &&
    !scanIssues.some((i) => i.id === id);

  const list = () => {
    const builtins = BUILTIN_EXTENSIONS.map((b) => ({
      id: b.id,
      title: b.title,
      description: b.description,
      version: b.version,
      enabled: entryState(b.id).enabled,
      approved: true,
      builtin: true,
      tools: b.tools.map((t) => ({ name: t.name, description: t.description })),
    }));
    const others = [...installed.entries()]
      .sort(([a], [b]) => (a < b ? -1 : 1))
      .map(([id, e]) => ({
        id,
        title: e.manifest.title,
        description: e.manifest.description,
        version: e.manifest.version,
        enabled: e.approved && entryState(id).enabled,
        approved: e.approved,
        builtin: false,
        tools: e.manifest.tools.map((t) => ({ name: t.name, description: t.description })),
      }));
    return [...builtins, ...others];
  };

  // What the Agent may load: enabled built-ins, and approved, enabled, fitting installed ones.
  const runnable = () => [
    ...BUILTIN_EXTENSIONS.filter((b) => entryState(b.id).enabled).map((b) => ({ id: b.id, builtin: true })),
    ...[...installed.entries()]
      .filter(([id, e]) => runnableEntry(id, e))
      .map(([id, e]) => ({
        id,
        builtin: false,
        dir: e.dir,
        entry: e.manifest.entry,
        hash: e.hash,
        version: e.manifest.version,
        tools: e.manifest.tools,
      })),
  ];

  const issues = () => [
    ...scanIssues,
    ...[...agentIssues.entries()].map(([id, error]) => ({ id, error })),
  ];

  const requireKnown = (id) => {
    if (!BUILTIN_IDS.has(id) && !installed.has(id)) throw new ExtensionError(404, `找不到扩展：${id}`);
  };

  return {
    scan,
    list,
    issues,
    runnable,
    installedVersion: (id) => (installed.has(id) ? installed.get(id).manifest.version : null),
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    setAgentIssues(reported) {
      agentIssues.clear();
      for (const issue of reported || []) {
        if (issue && typeof issue === 'object') agentIssues.set(String(issue.id), String(issue.error));
      }
    },
    setEnabled(id, enabled) {
      scan();
      requireKnown(id);
      if (enabled && !BUILTIN_IDS.has(id) && !installed.get(id).approved) {
        throw new ExtensionError(409, '此扩展的当前版本尚未信任，请先审核代码并信任后再启用');
      }
      state.extensions[id] = { ...entryState(id), enabled };
      saveState();
      log.info(`extension ${id} ${enabled ? 'enabled' : 'disabled'}`);
      scan();
    },
    approve(id) {
      scan();
      requireKnown(id);
      if (BUILTIN_IDS.has(id)) return;
      const problem = scanIssues.find((i) => i.id === id && !i.error.startsWith('扩展文件在信任后'));
      if (problem) throw new ExtensionError(409, `无法信任此扩展：${problem.error}`);
      const e = installed.get(id);
      state.extensions[id] = {
        ...entryState(id),
        enabled: true,
        approved: { version: e.manifest.version, sha256: e.hash, at: new Date().toISOString() },
      };
      saveState();
      log.info(`extension ${id} v${e.manifest.version} trusted (files ${e.hash.slice(0, 12)})`);
      scan();
    },
    start() {
      scan();
      timer = setInterval(() => {
        try {
          scan();
        } catch (err) {
          log.error(`extension scan failed: ${err.message}`);
        }
      }, SCAN_INTERVAL_MS);
      timer.unref();
    },
    stop() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}

function loadState(file, log) {
  let data;
  try {
    data = readJsonFile(file, {});
  } catch (err) {
    log.error(`extension state unreadable, starting with no trust: ${err.message}`);
    data = {};
  }
  const extensions = {};
  for (const [id, v] of Object.entries((data && data.extensions) || {})) {
    if (!isValidId(id) || !v || typeof v !== 'object') continue;
    const approved =
      v.approved && typeof v.approved.version === 'string' && typeof v.approved.sha256 === 'string'
        ? v.approved
        : null;
    extensions[id] = { enabled: v.enabled !== false, approved };
  }
  return { extensions };
}

module.exports = { createRegistry, ExtensionError };
