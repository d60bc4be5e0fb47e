'use strict';
// The Agent's configuration file (~/.brindlewood-console/config.json, mode 0600): device id,
// server address and device token. The token never leaves this module except to the Agent process
// and the server; it is neither logged nor returned by the local service.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic, readJsonFile } = require('../common/atomic-file');

// Reads the configuration, which the user may have edited by hand ("open file"). Whatever is not
// valid counts as not configured, with one line in `log`, so that a bad edit cannot break the
// status or the Agent.
function loadConfig(file, log = { warn() {} }) {
  let data;
  try {
    data = readJsonFile(file, {});
  } catch (err) {
    log.warn(`configuration unreadable (${err.message}); kept aside, starting without a pairing`);
    data = null; // keep a copy aside and start over rather than refusing to run
  }
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    try {
      fs.renameSync(file, `${file}.broken-${Date.now()}`);
    } catch {
      /* nothing to keep */
    }
    data = {};
  }
  let serverUrl = null;
  if (data.serverUrl !== undefined && data.serverUrl !== null) {
    serverUrl = normaliseServerUrl(data.serverUrl);
    if (!serverUrl) {
      log.warn(`configuration: serverUrl ${JSON.stringify(data.serverUrl).slice(0, 200)} is not a valid http or https address; the server counts as not configured`);
    }
  }
  const config = {
    deviceId: typeof data.deviceId === 'string' && data.deviceId ? data.deviceId : crypto.randomUUID(),
    serverUrl,
    token: typeof data.token === 'string' && data.token ? data.token : null,
    pairedAt: typeof data.pairedAt === 'string' ? data.pairedAt : null,
  };
  if (config.deviceId !== data.deviceId) saveConfig(file, config);
  else fs.chmodSync(file, 0o600);
  return config;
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

function saveConfig(file, config) {
  writeFileAtomic(file, `${JSON.stringify(config, null, 2)}\n`, 0o600);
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

module.exports = { loadConfig, saveConfig, normaliseServerUrl, removeStaleTemporaries };
