'use strict';
// The extension registry: installed extensions under ~/.brindlewood-console/extensions/<id>/,
// their switch and trust state, and the set the Agent may run. Trust is bound to a version and a
// hash of its files; a folder whose files change after approval is no longer approved.
const fs = require('node:fs');
const path = require('node:path');
const { MANIFEST_NAME, isValidId, parseManifest } = require('../common/manifest');
const { BUILTIN_EXTENSIONS, BUILTIN_IDS } = require('../common/builtins');
const { treeHash, treeFingerprint, listFiles } = require('../common/tree-hash');
const { writeFileAtomic, readJsonFile, keepCopy, saveError, readCause, isReadError } = require('../common/atomic-file');
const { foreignOwnerOf } = require('./agent-folder');

const SCAN_INTERVAL_MS = 1000;

class ExtensionError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function createRegistry({ dir, stateFile, log, activity = () => {}, platform = process.platform, arch = process.arch }) {
  try {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  } catch (err) {
    log.error(`cannot create the extensions folder ${dir}: ${err.message}`); // the scan reports it too
  }
  const loaded = loadState(stateFile);
  let state = loaded.state;
  if (loaded.stranger !== null) {
    log.warn(`extension state ${stateFile} belongs to another account (uid ${loaded.stranger}); ignored: no extension is trusted`);
    activity(`已忽略其他账户（uid ${loaded.stranger}）的扩展状态文件 extensions-state.json；所有扩展需重新信任`);
  }
  if (loaded.unreadable) {
    log.error(`extension state cannot be read (${loaded.unreadable}); left as it is: built-ins that change files stay off, no extension is trusted and nothing is saved until it can be read`);
    activity(`扩展状态文件无法读取：${loaded.unreadable}；文件补丁已关闭，扩展暂不运行，在它能被读取之前不会保存扩展设置`);
  }
  // A state file that could not be kept aside yet is kept aside before it is first replaced.
  let keepBeforeWrite = false;
  if (loaded.damage) {
    const aside = setDamagedStateAside(stateFile, serialise(state), log);
    keepBeforeWrite = !aside;
    const shown = aside ? path.basename(aside) : null;
    log.error(
      `extension state unreadable (${loaded.damage}); ${shown ? `kept aside as ${shown}` : 'left in place'}: ` +
        'built-ins that change files stay off and no extension is trusted until the user decides again',
    );
    activity(
      `扩展状态文件已损坏${shown ? `，已另存为 ${shown}` : '（暂时无法另存）'}；文件补丁已关闭，所有扩展需重新信任`,
    );
  }
  const hashCache = new Map(); // id -> { fingerprint, hash, stranger }
  const strangersShown = new Map(); // id -> the activity line shown for its foreign-owned files
  let installed = new Map(); // id -> { manifest, hash, dir }
  let scanIssues = [];
  const agentIssues = new Map(); // id -> text reported by the Agent when loading failed
  const listeners = new Set();
  let lastSignature = '';
  let timer = null;

  // Writes the changed state, then takes it: a failed write changes nothing, in memory or on disk.
  const saveState = (next, what) => {
    if (loaded.unreadable) {
      const e = new Error(`无法保存${what}：扩展状态文件无法读取，${loaded.unreadable}`);
      e.status = 500;
      throw e;
    }
    const keepAs = keepBeforeWrite ? `${stateFile}.broken-${Date.now()}` : undefined;
    try {
      writeFileAtomic(stateFile, serialise(next), 0o600, { keepAs });
    } catch (err) {
      throw saveError(what, err);
    }
    keepBeforeWrite = false;
    state = next;
  };
  const withEntry = (id, change) => ({ extensions: { ...state.extensions, [id]: { ...entryState(id), ...change } } });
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
      const root = path.join(dir, id);
      const stranger = (found) => {
        const where = found.rel ? `extensions/${id}/${found.rel}` : `extensions/${id}`;
        problem(`${where} 属于其他账户（uid ${found.uid}），已忽略`);
        const line = `已忽略扩展 ${id}：${where} 属于其他账户（uid ${found.uid}）`;
        if (strangersShown.get(id) !== line) {
          strangersShown.set(id, line);
          log.warn(`extension ${id}: ${where} belongs to another account (uid ${found.uid}); ignored`);
          activity(line);
        }
      };
      const ownerOfFolder = foreignOwnerOf(root);
      if (ownerOfFolder !== null) {
        stranger({ rel: '', uid: ownerOfFolder });
        continue;
      }
      if (!isValidId(id)) {
        problem('文件夹名不是有效的扩展 ID');
        continue;
      }
      if (BUILTIN_IDS.has(id)) {
        problem('与内置扩展同名，已忽略');
        continue;
      }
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
      let foreign;
      try {
        const fingerprint = treeFingerprint(root);
        let cached = hashCache.get(id);
        if (!cached || cached.fingerprint !== fingerprint) {
          cached = { fingerprint, hash: treeHash(root), stranger: foreignEntryIn(root) };
          hashCache.set(id, cached);
        }
        hash = cached.hash;
        foreign = cached.stranger;
      } catch (err) {
        problem(`无法读取扩展文件：${err.message}`);
        continue;
      }
      if (foreign) {
        stranger(foreign);
        continue;
      }
      strangersShown.delete(id);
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
    const stillPlanted = new Set(issues.map((i) => i.id));
    for (const id of strangersShown.keys()) if (!stillPlanted.has(id)) strangersShown.delete(id);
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
      saveState(withEntry(id, { enabled }), '扩展开关');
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
      const approved = { version: e.manifest.version, sha256: e.hash, at: new Date().toISOString() };
      saveState(withEntry(id, { enabled: true, approved }), '扩展信任');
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

const serialise = (state) => `${JSON.stringify(state, null, 2)}\n`;
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// The state with nothing decided: every extension on, none trusted (built-ins need no trust).
const initialState = () => ({ extensions: {} });

// The state after damage: the built-ins that can change the machine off, nothing trusted.
const closedState = () => ({
  extensions: Object.fromEntries(
    BUILTIN_EXTENSIONS.filter((b) => b.changesFiles).map((b) => [b.id, { enabled: false, approved: null }]),
  ),
});

// The state file as this registry writes it; anything else is damage (null).
function parseState(data) {
  if (!isObject(data) || !isObject(data.extensions)) return null;
  const extensions = {};
  for (const [id, v] of Object.entries(data.extensions)) {
    if (!isValidId(id) || !isObject(v) || typeof v.enabled !== 'boolean') return null;
    const a = v.approved ?? null;
    if (a !== null && !(isObject(a) && typeof a.version === 'string' && typeof a.sha256 === 'string')) return null;
    extensions[id] = { enabled: v.enabled, approved: a };
  }
  return { extensions };
}

// Gives the state to start with and, when the file is damaged, why (`damage`); when it cannot be
// read, the cause (`unreadable`); when another account owns it, that uid (`stranger`): it is then
// taken as missing. A damaged or unreadable file fails closed.
function loadState(file) {
  const none = { damage: null, unreadable: null, stranger: null };
  const stranger = foreignOwnerOf(file);
  if (stranger !== null) return { ...none, state: initialState(), stranger };
  let data;
  try {
    data = readJsonFile(file, undefined);
  } catch (err) {
    if (isReadError(err)) return { ...none, state: closedState(), unreadable: readCause(err) };
    return { ...none, state: closedState(), damage: err instanceof SyntaxError ? `not JSON: ${err.message}` : err.code || err.message };
  }
  if (data === undefined) return { ...none, state: initialState() };
  const state = parseState(data);
  return state ? { ...none, state } : { ...none, state: closedState(), damage: 'not a valid extension state' };
}

// The first file or folder of an extension's tree owned by another account, as { rel, uid }, or
// null. Such a tree may have been planted: it is neither trusted nor loaded.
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

// Keeps a damaged state file beside it (a link or copy; a folder or a file that cannot be read is
// moved) and puts `content` in its place, so that the next start finds the closed state too. Gives
// the name kept aside, or null when that failed: then the damaged file is left as it was, and the
// next start finds it damaged again.
function setDamagedStateAside(file, content, log) {
  const aside = `${file}.broken-${Date.now()}`;
  try {
    let moved = false;
    try {
      keepCopy(file, aside);
    } catch {
      fs.renameSync(file, aside);
      moved = true;
    }
    try {
      writeFileAtomic(file, content, 0o600);
    } catch (err) {
      if (moved) fs.renameSync(aside, file);
      else fs.rmSync(aside, { force: true });
      throw err;
    }
    return aside;
  } catch (err) {
    log.error(`cannot keep the damaged extension state aside (${err.code || err.message})`);
    return null;
  }
}

module.exports = { createRegistry, ExtensionError };
