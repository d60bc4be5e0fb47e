'use strict';
// A settings file that holds one JSON value, read with a shape check and written whole. What is on
// disk and what the program uses never part: a change is written first and taken only once it is
// safely on disk. A file the program did not take in whole is kept beside it before it is first
// replaced. A damaged file (not JSON, the wrong shape, a folder in its place) is set aside as the
// caller's policy says; one that exists but cannot be read stays where it is and no save replaces
// it; one owned by another account counts as missing.
const fs = require('node:fs');
const { writeFileAtomic, readJsonFile, keepCopy, setAside, saveError, readCause, isReadError } = require('./atomic-file');

const MISSING = Symbol('no file');

// What to do with a damaged file; `value` is what the program goes on with.
const ON_DAMAGE = {
  // Moved aside as <name>.broken-<ms>: the program starts as without the file, and writes nothing
  // until the next save. A file that cannot be moved is kept as <name>.previous-<ms> before that save.
  startAfresh: { replaceWithClosed: false, keepUnmovedAs: 'previous' },
  // A copy kept aside as <name>.broken-<ms> and the caller's closed value written in its place, so
  // that the next start finds that value too. When that fails, the damaged file stays and is kept as
  // <name>.broken-<ms> before the next save.
  failClosed: { replaceWithClosed: true, keepUnmovedAs: 'broken' },
};

const serialise = (value) => `${JSON.stringify(value, null, 2)}\n`;

// A JSON object, as the shape checks of stored files want it (not null, not an array).
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// Why the content is damaged, for the log.
function damageOf(err, invalid) {
  if (!err) return invalid;
  if (err instanceof SyntaxError) return `not JSON: ${err.message}`;
  return err.code || err.message;
}

// Keeps the damaged file beside it (a link or copy; a folder or a file that cannot be copied is
// moved) and writes `content` in its place. Gives the name kept aside; on failure the file is as it
// was and the error is thrown.
function replaceDamaged(file, content, mode, aside) {
  let moved = false;
  try {
    keepCopy(file, aside);
  } catch {
    fs.renameSync(file, aside);
    moved = true;
  }
  try {
    writeFileAtomic(file, content, mode);
  } catch (err) {
    if (moved) fs.renameSync(aside, file);
    else fs.rmSync(aside, { force: true });
    throw err;
  }
  return aside;
}

// Reads `file`. `shape(data)` takes the parsed JSON (undefined when there is no file) and gives
// { value, faithful } (faithful: the file holds exactly that value; anything else it gives comes
// back in `loaded`), or null when the content is damaged. `closed()` is the value to use while the
// file cannot be read, and after damage under ON_DAMAGE.failClosed. `ownerOf(file)` names another
// account that owns it (a uid), or null. `label` names the file in a refused save.
//
// `loaded.state` says what was found: 'missing', 'read', 'foreign' (`uid`), 'unreadable' (`error`,
// and `cause` in the words the interface shows) or 'damaged' (`damage` for the log; `aside`, the
// name kept aside, or null with `asideError`). `invalid` is the damage of a shape refused.
function openStoredJson(
  file,
  { shape, closed, onDamage, label, ownerOf = () => null, invalid = 'not a valid value', mode = 0o600, now = Date.now },
) {
  let keepBeforeWrite = null; // the suffix under which the file is kept before it is next replaced
  const loaded = load();
  let value = loaded.value;

  function load() {
    const uid = ownerOf(file);
    if (uid !== null) return { ...shape(undefined), state: 'foreign', uid };
    let data;
    let error = null;
    try {
      data = readJsonFile(file, MISSING);
    } catch (err) {
      if (isReadError(err)) return { value: closed(), faithful: true, state: 'unreadable', cause: readCause(err), error: err };
      error = err;
    }
    if (data === MISSING) return { ...shape(undefined), state: 'missing' };
    const shaped = error ? null : shape(data);
    if (shaped) {
      if (shaped.faithful === false) keepBeforeWrite = 'previous';
      return { faithful: true, ...shaped, state: 'read' };
    }
    return { ...setDamagedAside(), state: 'damaged', damage: damageOf(error, invalid) };
  }

  function setDamagedAside() {
    const policy = onDamage;
    const start = policy.replaceWithClosed ? { value: closed(), faithful: true } : shape(undefined);
    try {
      const aside = policy.replaceWithClosed ? replaceDamaged(file, serialise(start.value), mode, `${file}.broken-${now()}`) : setAside(file);
      return { ...start, aside, asideError: null };
    } catch (err) {
      keepBeforeWrite = policy.keepUnmovedAs;
      return { ...start, faithful: false, aside: null, asideError: err };
    }
  }

  const store = {
    loaded,
    get value() {
      return value;
    },
    // Throws the refusal of a save while the file cannot be read: saving would replace a content
    // the program never saw.
    assertCanSave(what) {
      if (loaded.state !== 'unreadable') return;
      const e = new Error(`无法保存${what}：${label}无法读取，${loaded.cause}`);
      e.status = 500;
      throw e;
    },
    // Writes `next`, then takes it; throws a 500 error naming `what` could not be saved and why.
    save(next, what) {
      store.assertCanSave(what);
      const keepAs = keepBeforeWrite ? `${file}.${keepBeforeWrite}-${now()}` : undefined;
      try {
        writeFileAtomic(file, serialise(next), mode, { keepAs });
      } catch (err) {
        throw saveError(what, err);
      }
      keepBeforeWrite = null;
      value = next;
      return next;
    },
  };
  return store;
}

module.exports = { openStoredJson, ON_DAMAGE, isObject };
