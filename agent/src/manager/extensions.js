'use strict';
// The extension registry: the built-ins and the extensions installed under
// ~/.brindlewood-console/extensions/<id>/ (extension-scan.js), the user's switch and trust decisions
// (extension-state.js), and the set the Agent may run (extension-trust.js). The folder is scanned
// again when it changes (extension-watch.js), so that changes by hand are seen without a restart.
const fs = require('node:fs');
const path = require('node:path');
const { BUILTIN_EXTENSIONS, BUILTIN_IDS } = require('../common/builtins');
const { writeCause } = require('../common/atomic-file');
const { removeTree, randomSuffix } = require('./packages');
const { openExtensionState } = require('./extension-state');
const { createScanner } = require('./extension-scan');
const { watchExtensionsFolder } = require('./extension-watch');
const { judgeTrust, mayRun, approvalOf, trustRefusal, NOT_TRUSTED_YET } = require('./extension-trust');

class ExtensionError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const toolsShown = (tools) => tools.map((t) => ({ name: t.name, description: t.description }));

// A folder being removed: renamed out of the list first (the scan skips hidden folders), its trust
// dropped next, deleted last. One found at start is a removal a crash interrupted.
const REMOVING = /^\.removing-(.+)-[0-9a-f]{12}$/;
const BUILTIN_REMOVAL = '内置扩展不能移除';

// `watch`: the options of the folder's watch (extension-watch.js), for tests. `removalStep(name)`
// is called after each step of a removal ('renamed', 'forgotten'): tests end the process there, as
// a crash would.
function createRegistry({
  dir,
  stateFile,
  log,
  activity = () => {},
  platform = process.platform,
  arch = process.arch,
  watch = {},
  removalStep = () => {},
}) {
  try {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  } catch (err) {
    log.error(`cannot create the extensions folder ${dir}: ${err.message}`); // the scan reports it too
  }
  const state = openExtensionState(stateFile, { log, activity });
  const scanFolder = createScanner({
    dir,
    log,
    activity,
    platform,
    arch,
    judge: (id, manifest, hash) => judgeTrust(state.entry(id), manifest, hash),
  });
  let installed = new Map(); // id -> { manifest, hash, dir, approved }
  let scanIssues = [];
  const agentIssues = new Map(); // id -> text reported by the Agent when loading failed
  const listeners = new Set();
  let lastSignature = '';
  let folderWatch = null;

  const problemsOf = (id) => scanIssues.filter((i) => i.id === id).map((i) => i.error);

  const list = () => [
    ...BUILTIN_EXTENSIONS.map((b) => ({
      id: b.id,
      title: b.title,
      description: b.description,
      version: b.version,
      enabled: state.entry(b.id).enabled,
      approved: true,
      builtin: true,
      tools: toolsShown(b.tools),
    })),
    ...[...installed.entries()]
      .sort(([a], [b]) => (a < b ? -1 : 1))
      .map(([id, e]) => ({
        id,
        title: e.manifest.title,
        description: e.manifest.description,
        version: e.manifest.version,
        enabled: e.approved && state.entry(id).enabled,
        approved: e.approved,
        builtin: false,
        tools: toolsShown(e.manifest.tools),
      })),
  ];

  // What the Agent may load: enabled built-ins, and approved, enabled, fitting installed ones.
  const runnable = () => [
    ...BUILTIN_EXTENSIONS.filter((b) => state.entry(b.id).enabled).map((b) => ({ id: b.id, builtin: true })),
    ...[...installed.entries()]
      .filter(([id, e]) => mayRun(e, state.entry(id), problemsOf(id), { platform, arch }))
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

  // Tells whether the list or the set the Agent may run changed.
  const scan = () => {
    ({ installed, issues: scanIssues } = scanFolder());
    const signature = JSON.stringify([list(), runnable()]);
    if (signature === lastSignature) return false;
    lastSignature = signature;
    for (const fn of listeners) fn();
    return true;
  };

  const rescan = () => {
    try {
      return scan();
    } catch (err) {
      log.error(`extension scan failed: ${err.message}`);
      return false;
    }
  };

  const requireKnown = (id) => {
    if (!BUILTIN_IDS.has(id) && !installed.has(id)) throw new ExtensionError(404, `找不到扩展：${id}`);
  };

  return {
    scan,
    list,
    issues: () => [...scanIssues, ...[...agentIssues.entries()].map(([id, error]) => ({ id, error }))],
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
      if (enabled && !BUILTIN_IDS.has(id) && !installed.get(id).approved) throw new ExtensionError(409, NOT_TRUSTED_YET);
      state.change(id, { enabled }, '扩展开关');
      log.info(`extension ${id} ${enabled ? 'enabled' : 'disabled'}`);
      scan();
    },
    approve(id) {
      scan();
      requireKnown(id);
      if (BUILTIN_IDS.has(id)) return;
      const refusal = trustRefusal(problemsOf(id));
      if (refusal) throw new ExtensionError(409, refusal);
      const e = installed.get(id);
      state.change(id, { enabled: true, approved: approvalOf(e) }, '扩展信任');
      log.info(`extension ${id} v${e.manifest.version} trusted (files ${e.hash.slice(0, 12)})`);
      scan();
    },
    // Removes an installed extension, so that a crash at any point leaves either the extension as
    // it was or nothing of it: its folder is renamed out of the list, then its trust and switch are
    // dropped, then the folder is deleted. A trust record that cannot be dropped puts the folder
    // back. Resolves once the folder is gone (one that will not go is removed at the next start).
    async remove(id) {
      scan();
      if (BUILTIN_IDS.has(id)) throw new ExtensionError(409, BUILTIN_REMOVAL);
      requireKnown(id);
      state.assertCanSave('扩展移除');
      const folder = path.join(dir, id);
      const removing = path.join(dir, `.removing-${id}-${randomSuffix()}`);
      try {
        fs.renameSync(folder, removing);
      } catch (err) {
        throw new ExtensionError(500, `无法移除扩展：${writeCause(err)}`);
      }
      removalStep('renamed');
      try {
        state.forget(id, '扩展移除');
      } catch (err) {
        fs.renameSync(removing, folder);
        throw err;
      }
      removalStep('forgotten');
      log.info(`extension ${id} removed`);
      scan();
      await removeTree(removing).catch((err) => {
        log.warn(`cannot delete the removed extension's folder ${path.basename(removing)} (${err.code || err.message}); deleted at the next start`);
      });
    },
    // At start, before the first scan: finishes the removals a crash interrupted. The trust is
    // dropped before the folder goes, so that a leftover is deleted only once nothing trusts it.
    async finishInterruptedRemovals() {
      let names = [];
      try {
        names = fs.readdirSync(dir);
      } catch (err) {
        if (err.code !== 'ENOENT') log.warn(`cannot look for interrupted removals in ${dir}: ${err.message}`);
        return;
      }
      for (const name of names) {
        const found = REMOVING.exec(name);
        if (!found) continue;
        const id = found[1];
        try {
          // A folder of that name is a later install of its own: its decisions stay.
          if (!fs.existsSync(path.join(dir, id))) state.forget(id, '扩展移除');
        } catch (err) {
          log.warn(`cannot finish removing extension ${id} (${err.message}); tried again at the next start`);
          continue;
        }
        try {
          await removeTree(path.join(dir, name));
          log.info(`finished removing extension ${id}, interrupted earlier`);
        } catch (err) {
          log.warn(`cannot delete ${name} (${err.code || err.message}); tried again at the next start`);
        }
      }
    },
    // The folder of an installed extension, for the desktop's file manager.
    folderOf(id) {
      scan();
      if (BUILTIN_IDS.has(id)) throw new ExtensionError(409, '内置扩展没有单独的文件夹');
      requireKnown(id);
      return installed.get(id).dir;
    },
    start() {
      folderWatch = watchExtensionsFolder({ dir, rescan, log, ...watch });
      folderWatch.start();
    },
    stop() {
      if (folderWatch) folderWatch.stop();
      folderWatch = null;
    },
  };
}

module.exports = { createRegistry, ExtensionError };
