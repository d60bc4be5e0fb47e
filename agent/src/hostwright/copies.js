'use strict';
// The private copies of the installed extensions that the Agent runs: one folder per loaded
// extension in the copies folder (0700, in the Agent's folder), written by the same reads that
// hash the originals. `require` reads the copy, never the original, so a file changed after the
// check does not run, and the copy's relative requires resolve inside the copy. The folder holds
// the copies of loaded extensions alone: it is emptied when the Agent starts, and a copy is removed
// when its extension is unloaded, loaded again or replaced by another version.
const fs = require('node:fs');
const path = require('node:path');
const { copyTree } = require('../common/tree-hash');

// Far beyond a package (1000 files, 32 MiB unpacked), for extensions put in place by hand with
// their dependencies; a larger tree (a folder put there by mistake) is not copied onto the disk.
const COPY_LIMITS = { maxFiles: 10000, maxBytes: 256 * 1024 * 1024 };
const NOT_AS_TRUSTED = '扩展文件与已信任的版本不一致，未加载';

// `require` keeps a module under its real path: the copy's modules are forgotten by that prefix.
function forgetModules(dir) {
  const prefix = dir + path.sep;
  for (const key of Object.keys(require.cache)) if (key.startsWith(prefix)) delete require.cache[key];
}

function createCopies(root, log) {
  let ready = false;
  // Whatever an earlier Agent left there is in use by nobody.
  const prepare = () => {
    if (ready) return;
    if (!root) throw new Error('BWC_EXTENSION_COPIES is not set');
    fs.rmSync(root, { recursive: true, force: true });
    fs.mkdirSync(root, { mode: 0o700 });
    ready = true;
  };

  // A copy of `ext`'s files ({ id, dir, hash }) whose bytes have that hash, as { dir, load(entry),
  // remove() }; a copy that does not match is removed at once.
  const make = (ext) => {
    prepare();
    const made = fs.mkdtempSync(path.join(root, `${ext.id}-`));
    const dir = fs.realpathSync(made);
    const remove = () => {
      forgetModules(dir);
      try {
        fs.rmSync(dir, { recursive: true, force: true });
      } catch (err) {
        log(`cannot remove the copy of extension ${ext.id} (${dir}): ${err.message}`);
      }
    };
    try {
      if (copyTree(ext.dir, dir, COPY_LIMITS) !== ext.hash) throw new Error(NOT_AS_TRUSTED);
    } catch (err) {
      remove();
      throw err;
    }
    return { dir, load: (entry) => require(path.join(dir, entry)), remove };
  };

  return { prepare, make };
}

module.exports = { createCopies, COPY_LIMITS };
