'use strict';
// The Agent's configuration file (~/.brindlewood-console/config.json, mode 0600): device id,
// server address and device token. The token never leaves this module except to the Agent process
// and the server; it is neither logged nor returned by the local service.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { openStoredJson, ON_DAMAGE, isObject } = require('../common/stored-json');
const { foreignOwnerOf } = require('./agent-folder');

const FIELDS = ['deviceId', 'serverUrl', 'token', 'pairedAt'];
// While the file cannot be read: the pairing is unknown.
const unknownConfig = () => ({ deviceId: null, serverUrl: null, token: null, pairedAt: null });

// The configuration a file holds (undefined: no file), which the user may have edited by hand
// ("open file"): a field that is not valid counts as not set, with one line in `log`; a missing
// device id is generated (`idGenerated`). Null when the file is not a JSON object.
function shapeConfig(data, log) {
  if (data !== undefined && !isObject(data)) return null;
  const found = data || {};
  let serverUrl = null;
  if (found.serverUrl !== undefined && found.serverUrl !== null) {
    serverUrl = normaliseServerUrl(found.serverUrl);
    if (!serverUrl) {
      log.warn(`configuration: serverUrl ${JSON.stringify(found.serverUrl).slice(0, 200)} is not a valid http or https address; the server counts as not configured`);
    }
  }
  const idGenerated = !(typeof found.deviceId === 'string' && found.deviceId);
  const config = {
    deviceId: idGenerated ? crypto.randomUUID() : found.deviceId,
    serverUrl,
    token: typeof found.token === 'string' && found.token ? found.token : null,
    pairedAt: typeof found.pairedAt === 'string' ? found.pairedAt : null,
  };
  const faithful =
    data === undefined ||
    (Object.keys(data).every((k) => FIELDS.includes(k)) && FIELDS.every((k) => (data[k] ?? null) === config[k]));
  return { value: config, faithful, idGenerated };
}

// The line for the dashboard's activities, and the log's, about a file that could not be used.
function reportLoad(file, loaded, log) {
  switch (loaded.state) {
    case 'foreign':
      log.warn(`configuration ${file} belongs to another account (uid ${loaded.uid}); ignored, starting without a pairing`);
      return `已忽略其他账户（uid ${loaded.uid}）的配置文件 config.json，设备需要重新配对`;
    case 'unreadable':
      log.error(`configuration cannot be read (${loaded.error.code}); left as it is: the pairing is unknown and nothing is saved until it can be read`);
      return `配置文件无法读取：${loaded.cause}；配对状态未知，在它能被读取之前不会保存任何配置`;
    case 'damaged':
      if (loaded.asideError) {
        const why = loaded.asideError.code || loaded.asideError.message;
        log.error(`configuration unreadable (${loaded.damage}) and it cannot be moved aside (${why}); starting without a pairing, it is kept aside before the next save`);
      } else if (loaded.aside) {
        log.warn(`configuration unreadable (${loaded.damage}); kept aside as ${path.basename(loaded.aside)}, starting without a pairing`);
      }
      return loaded.aside
        ? `配置文件无法读取，已另存为 ${path.basename(loaded.aside)}，设备需要重新配对`
        : '配置文件无法读取，设备需要重新配对（原文件保留未动）';
    default:
      return null;
  }
}

// The file holds the device token: readable by its owner alone. A file that cannot be changed (owned
// by another account, a read-only home) is used as it is.
function tighten(file, log) {
  try {
    if ((fs.statSync(file).mode & 0o077) === 0) return;
    fs.chmodSync(file, 0o600);
  } catch (err) {
    log.warn(`cannot restrict ${file} to its owner (${err.code || err.message}); using it as it is`);
  }
}

// The configuration in memory and on disk (common/stored-json.js): a file that is not a JSON object
// is moved aside and the device starts unpaired; one that cannot be read stays where it is, the
// pairing is unknown and nothing is saved over it; one owned by another account is ignored (see
// agent-folder.js). A file whose content the manager did not take in whole is kept beside it as
// config.json.previous-<ms> before it is first replaced. Nothing here throws: the status and the
// service must come up.
function openConfig(file, log = { warn() {}, error() {} }) {
  const stored = openStoredJson(file, {
    label: '配置文件',
    shape: (data) => shapeConfig(data, log),
    closed: unknownConfig,
    onDamage: ON_DAMAGE.startAfresh,
    ownerOf: foreignOwnerOf,
    invalid: 'not a JSON object',
  });
  const { loaded } = stored;
  if (loaded.state === 'read') tighten(file, log);
  // Changes already agreed with the server (a token it issued, a pairing it forgot) that the disk
  // refused: used as if saved, and written with the next save that succeeds.
  let held = null;
  const store = {
    notice: reportLoad(file, loaded, log),
    get current() {
      return held ? { ...stored.value, ...held.changes } : stored.value;
    },
    // Why the held changes are not on disk yet (the save's error text), or null.
    get heldCause() {
      return held ? held.cause : null;
    },
    assertCanSave: (what = '配置') => stored.assertCanSave(what),
    // Gives the new configuration, or throws a 500 error naming `what` could not be saved and why.
    update(changes, what = '配置') {
      const saved = stored.save({ ...store.current, ...changes }, what);
      held = null;
      return saved;
    },
    // For a change that must not be lost: saved, or else held in memory (see `current`) until a
    // later save succeeds. Gives null when saved, else the save's error.
    updateOrHold(changes, what = '配置') {
      try {
        store.update(changes, what);
        return null;
      } catch (err) {
        held = { changes: { ...(held ? held.changes : {}), ...changes }, cause: err.message };
        return err;
      }
    },
    // Tries the held changes again; true once nothing is held any more.
    saveHeld(what = '配置') {
      if (!held) return true;
      try {
        store.update({}, what);
        return true;
      } catch (err) {
        held.cause = err.message;
        return false;
      }
    },
  };
  // A new device id is saved at once, so that it survives a restart.
  if (loaded.idGenerated) {
    try {
      store.update({});
    } catch (err) {
      log.warn(`cannot save the configuration (${err.message}); the new device id is kept in memory only`);
    }
  }
  return store;
}

// Configuration temporaries of writes that a crash interrupted; they may hold the token or the
// proxy's password.
const STALE_TEMPORARY = /^\.(config\.json|extensions-state\.json|proxy\.json)\.[0-9a-f]{12}\.tmp$/;

function removeStaleTemporaries(dir, log) {
  let names = [];
  try {
    names = fs.readdirSync(dir);
  } catch (err) {
    log.warn(`cannot look for stale temporary files in ${dir}: ${err.message}`);
    return;
  }
  for (const name of names.filter((n) => STALE_TEMPORARY.test(n))) {
    try {
      fs.rmSync(path.join(dir, name), { force: true });
      log.info(`removed ${name}, left by an interrupted write`);
    } catch (err) {
      log.warn(`cannot remove ${name}: ${err.message}`);
    }
  }
}

// Accepts http and https addresses only; returns the normalised form or null.
function normaliseServerUrl(value) {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (!trimmed || trimmed.length > 2048) return null;
  let url;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return null;
  if (url.username || url.password || url.search || url.hash) return null;
  return url.href.replace(/\/+$/, '');
}

module.exports = { openConfig, normaliseServerUrl, removeStaleTemporaries };
