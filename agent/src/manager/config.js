'use strict';
// The Agent's configuration file (~/.brindlewood-console/config.json, mode 0600): device id,
// server address and device token. The token never leaves this module except to the Agent process
// and the server; it is neither logged nor returned by the local service.
const crypto = require('node:crypto');
const fs = require('node:fs');
const { writeFileAtomic, readJsonFile } = require('../common/atomic-file');

function loadConfig(file) {
  let data;
  try {
    data = readJsonFile(file, {});
  } catch {
    data = null; // unreadable: keep a copy aside and start over rather than refusing to run
  }
  if (data === null) {
    try {
      fs.renameSync(file, `${file}.broken-${Date.now()}`);
    } catch {
      /* nothing to keep */
    }
    data = {};
  }
  const config = {
    deviceId: typeof data.deviceId === 'string' && data.deviceId ? data.deviceId : crypto.randomUUID(),
    serverUrl: typeof data.serverUrl === 'string' ? data.serverUrl : null,
    token: typeof data.token === 'string' ? data.token : null,
    pairedAt: typeof data.pairedAt === 'string' ? data.pairedAt : null,
  };
  if (config.deviceId !== data.deviceId) saveConfig(file, config);
  else fs.chmodSync(file, 0o600);
  return config;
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

module.exports = { loadConfig, saveConfig, normaliseServerUrl };
