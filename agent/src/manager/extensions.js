'use strict';
// The extension registry: the built-ins and the extensions installed under
// ~/.brindlewood-console/extensions/<id>/ (extension-scan.js), the user's switch and trust decisions
// (extension-state.js), and the set the Agent may run (extension-trust.js). The folder is scanned
// again when it changes (extension-watch.js), so that changes by hand are seen without a restart.
const fs = require('node:fs');
const { BUILTIN_EXTENSIONS, BUILTIN_IDS } = require('../common/builtins');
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

// `watch`: the options of the folder's watch (extension-watch.js), for tests.
function createRegistry({ dir, stateFile, log, activity = () => {}, platform = process.platform, arch = process.arch, watch = {} }) {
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
