'use strict';
// The user's decisions about extensions (~/.brindlewood-console/extensions-state.json): which are
// switched off, and which version and files of each are trusted. A damaged or unreadable file fails
// closed: the built-ins that change files are off and nothing is trusted until the user decides
// again; a damaged one is kept aside and the closed state written in its place, so that the next
// start finds it closed too. One owned by another account is ignored.
const path = require('node:path');
const { isValidId } = require('../common/manifest');
const { BUILTIN_EXTENSIONS } = require('../common/builtins');
const { openStoredJson, ON_DAMAGE, isObject } = require('../common/stored-json');
const { foreignOwnerOf } = require('./agent-folder');

// The state with nothing decided: every extension on, none trusted (built-ins need no trust).
const initialState = () => ({ extensions: {} });

// The state after damage: the built-ins that can change the machine off, nothing trusted.
const closedState = () => ({
  extensions: Object.fromEntries(
    BUILTIN_EXTENSIONS.filter((b) => b.changesFiles).map((b) => [b.id, { enabled: false, approved: null }]),
  ),
});

// The state file as this registry writes it (undefined: no file); anything else is damage (null).
function shapeState(data) {
  if (data === undefined) return { value: initialState() };
  if (!isObject(data) || !isObject(data.extensions)) return null;
  const extensions = {};
  for (const [id, v] of Object.entries(data.extensions)) {
    if (!isValidId(id) || !isObject(v) || typeof v.enabled !== 'boolean') return null;
    const a = v.approved ?? null;
    if (a !== null && !(isObject(a) && typeof a.version === 'string' && typeof a.sha256 === 'string')) return null;
    extensions[id] = { enabled: v.enabled, approved: a };
  }
  return { value: { extensions } };
}

// Tells the log and the dashboard's activities about a file that could not be used.
function reportLoad(file, loaded, log, activity) {
  if (loaded.state === 'foreign') {
    log.warn(`extension state ${file} belongs to another account (uid ${loaded.uid}); ignored: no extension is trusted`);
    activity(`已忽略其他账户（uid ${loaded.uid}）的扩展状态文件 extensions-state.json；所有扩展需重新信任`);
  } else if (loaded.state === 'unreadable') {
    log.error(`extension state cannot be read (${loaded.cause}); left as it is: built-ins that change files stay off, no extension is trusted and nothing is saved until it can be read`);
    activity(`扩展状态文件无法读取：${loaded.cause}；文件补丁已关闭，扩展暂不运行，在它能被读取之前不会保存扩展设置`);
  } else if (loaded.state === 'damaged') {
    if (loaded.asideError) {
      log.error(`cannot keep the damaged extension state aside (${loaded.asideError.code || loaded.asideError.message})`);
    }
    const shown = loaded.aside ? path.basename(loaded.aside) : null;
    log.error(
      `extension state unreadable (${loaded.damage}); ${shown ? `kept aside as ${shown}` : 'left in place'}: ` +
        'built-ins that change files stay off and no extension is trusted until the user decides again',
    );
    activity(`扩展状态文件已损坏${shown ? `，已另存为 ${shown}` : '（暂时无法另存）'}；文件补丁已关闭，所有扩展需重新信任`);
  }
}

function openExtensionState(file, { log, activity = () => {} }) {
  const stored = openStoredJson(file, {
    label: '扩展状态文件',
    shape: shapeState,
    closed: closedState,
    onDamage: ON_DAMAGE.failClosed,
    ownerOf: foreignOwnerOf,
    invalid: 'not a valid extension state',
  });
  reportLoad(file, stored.loaded, log, activity);
  const entry = (id) => stored.value.extensions[id] || { enabled: true, approved: null };
  return {
    loaded: stored.loaded,
    // { enabled, approved: { version, sha256, at } | null }
    entry,
    // Writes the entry's change, then takes it; throws a 500 error naming `what` when it cannot be saved.
    change(id, change, what) {
      stored.save({ extensions: { ...stored.value.extensions, [id]: { ...entry(id), ...change } } }, what);
    },
    // Drops every decision about `id` (its trust and its switch), as `change` writes.
    forget(id, what) {
      if (!Object.hasOwn(stored.value.extensions, id)) return;
      const { [id]: _dropped, ...rest } = stored.value.extensions;
      stored.save({ extensions: rest }, what);
    },
    assertCanSave: (what) => stored.assertCanSave(what),
  };
}

module.exports = { openExtensionState, closedState };
