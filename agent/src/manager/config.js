'use strict';
// The Agent's configuration file (~/.brindlewood-console/config.json, mode 0600): device id,
// server address and device token. The token never leaves this module except to the Agent process
// and the server; it is neither logged nor returned by the local service.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic, readJsonFile, setAside, saveError, readCause, isReadError } = require('../common/atomic-file');
const { foreignOwnerOf } = require('./agent-folder');

const FIELDS = ['deviceId', 'serverUrl', 'token', 'pairedAt'];
const MISSING = Symbol('no configuration file');

// Reads the configuration, which the user may have edited by hand ("open file"). Gives the
// configuration to use, whether the file holds exactly that (`faithful`), a line for the
// dashboard's activities when the file could not be used, and `unreadable`, the cause, when the
// file exists but cannot be read. A file that is not a JSON object is moved aside and the device
// starts unpaired; one that cannot be read stays where it is, the pairing is unknown and nothing is
// saved over it; one owned by another account is ignored (see agent-folder.js); a field that is
// not valid counts as not set, with one line in `log`. Nothing here throws: the status and the
// service must come up.
function readConfig(file, log) {
  let data;
  let notice = null;
  let faithful = true;
  const stranger = foreignOwnerOf(file);
  if (stranger !== null) {
    log.warn(`configuration ${file} belongs to another account (uid ${stranger}); ignored, starting without a pairing`);
    data = MISSING;
    notice = `已忽略其他账户（uid ${stranger}）的配置文件 config.json，设备需要重新配对`;
  } else {
    try {
      data = readJsonFile(file, MISSING);
    } catch (err) {
      if (isReadError(err)) {
        const cause = readCause(err);
        log.error(`configuration cannot be read (${err.code}); left as it is: the pairing is unknown and nothing is saved until it can be read`);
        return {
          config: { deviceId: null, serverUrl: null, token: null, pairedAt: null },
          faithful: true,
          idGenerated: false,
          notice: `配置文件无法读取：${cause}；配对状态未知，在它能被读取之前不会保存任何配置`,
          unreadable: cause,
        };
      }
      data = err; // kept aside below
    }
  }
  if (data === MISSING) {
    data = null;
  } else if (data === null || typeof data !== 'object' || Array.isArray(data) || data instanceof Error) {
    const why = data instanceof Error ? data.code || data.message : 'not a JSON object';
    let aside = null;
    try {
      aside = setAside(file);
      log.warn(`configuration unreadable (${why}); kept aside as ${path.basename(aside)}, starting without a pairing`);
    } catch (err) {
      log.error(`configuration unreadable (${why}) and it cannot be moved aside (${err.code || err.message}); starting without a pairing, it is kept aside before the next save`);
      faithful = false;
    }
    notice = aside
      ? `配置文件无法读取，已另存为 ${path.basename(aside)}，设备需要重新配对`
      : '配置文件无法读取，设备需要重新配对（原文件保留未动）';
    data = null;
  }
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
  if (data) {
    faithful = Object.keys(data).every((k) => FIELDS.includes(k)) && FIELDS.every((k) => (data[k] ?? null) === config[k]);
    tighten(file, log);
  }
  return { config, faithful, idGenerated, notice, unreadable: null };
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

// The configuration in memory and on disk. A change is written first and taken only once it is
// safely on disk; a file whose content the manager did not take in whole (unknown or invalid
// fields, a file it could not move aside) is kept beside it as config.json.previous-<ms> before it
// is first replaced.
function openConfig(file, log = { warn() {}, error() {} }) {
  const loaded = readConfig(file, log);
  let current = loaded.config;
  let keepBeforeWrite = !loaded.faithful;
  const store = {
    notice: loaded.notice,
    get current() {
      return current;
    },
    // Throws the refusal of a save while the file cannot be read: saving would replace a
    // configuration the manager never saw.
    assertCanSave(what = '配置') {
      if (!loaded.unreadable) return;
      const e = new Error(`无法保存${what}：配置文件无法读取，${loaded.unreadable}`);
      e.status = 500;
      throw e;
    },
    // Gives the new configuration, or throws a 500 error naming `what` could not be saved and why.
    update(changes, what = '配置') {
      store.assertCanSave(what);
      const next = { ...current, ...changes };
      try {
        saveConfig(file, next, keepBeforeWrite ? { keepAs: `${file}.previous-${Date.now()}` } : {});
      } catch (err) {
        throw saveError(what, err);
      }
      keepBeforeWrite = false;
      current = next;
      return next;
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

// Configuration temporaries of writes that a crash interrupted; they may hold the token.
const STALE_TEMPORARY = /^\.(config\.json|extensions-state\.json)\.[0-9a-f]{12}\.tmp$/;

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

function saveConfig(file, config, options) {
  writeFileAtomic(file, `${JSON.stringify(config, null, 2)}\n`, 0o600, options);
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

module.exports = { openConfig, saveConfig, normaliseServerUrl, removeStaleTemporaries };
