'use strict';
// The user's proxy choice for the server (~/.brindlewood-console/proxy.json, mode 0600, written
// atomically): `mode` "system" (what the desktop says for the server's address, the default),
// "none" or "manual" with `url` (http:// or https://, host and port only) and optional `username`
// and `password`. The password is a secret like the device token: it goes to the Agent and, as
// Basic authentication, to the proxy alone; it is never logged nor returned by the local service.
const { openStoredJson, ON_DAMAGE, isObject } = require('../common/stored-json');
const { foreignOwnerOf } = require('./agent-folder');
const { HttpError } = require('./http-util');

const MODES = ['system', 'none', 'manual'];
const FIELDS = ['mode', 'url', 'username', 'password'];
const DEFAULT = { mode: 'system', url: null, username: null, password: null };
const MAX_CREDENTIAL = 1024;
const CONTROL = /[\u0000-\u001f\u007f]/;

// "http(s)://host:port" or null: a proxy address without path, query, fragment or credentials.
function normaliseProxyUrl(value) {
  if (typeof value !== 'string' || !value.trim() || value.length > 2048) return null;
  let url;
  try {
    url = new URL(value.trim());
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return null;
  if (url.username || url.password || url.search || url.hash || (url.pathname && url.pathname !== '/')) return null;
  return `${url.protocol}//${url.host}`;
}

const text = (v) => (typeof v === 'string' && v ? v : null);

function shapeProxySettings(data) {
  if (data !== undefined && !isObject(data)) return null;
  const found = data || {};
  const mode = MODES.includes(found.mode) ? found.mode : DEFAULT.mode;
  const url = normaliseProxyUrl(found.url);
  const username = text(found.username);
  const value = { mode, url, username, password: username ? text(found.password) : null };
  const faithful =
    data === undefined ||
    (Object.keys(data).every((k) => FIELDS.includes(k)) && FIELDS.every((k) => (data[k] ?? null) === value[k]));
  return { value, faithful };
}

// Checks a choice sent by the dashboard against the stored one: a password left out keeps the
// stored one (it is never sent back to be edited), an empty user name drops both.
function acceptedChoice(body, stored) {
  if (!isObject(body) || !MODES.includes(body.mode)) throw new HttpError(400, '代理方式无效');
  if (body.mode !== 'manual') return { ...stored, mode: body.mode };
  const url = normaliseProxyUrl(body.url);
  if (!url) throw new HttpError(400, '代理地址无效，请填写 http:// 或 https:// 开头的地址和端口，例如 http://proxy.example.com:3128');
  const username = typeof body.username === 'string' ? body.username.trim() : '';
  if (username.length > MAX_CREDENTIAL || CONTROL.test(username)) throw new HttpError(400, '代理用户名无效');
  if (username.includes(':')) throw new HttpError(400, '代理用户名不能包含冒号');
  if (body.password !== undefined && (typeof body.password !== 'string' || body.password.length > MAX_CREDENTIAL || CONTROL.test(body.password))) {
    throw new HttpError(400, '代理密码无效');
  }
  if (!username) return { mode: 'manual', url, username: null, password: null };
  const password = body.password === undefined ? stored.password : body.password || null;
  return { mode: 'manual', url, username, password };
}

// The manual proxy's address for a tunnel, credentials included.
function manualProxyUrl({ url, username, password }) {
  if (!url) return null;
  if (!username) return url;
  const withCredentials = new URL(url);
  withCredentials.username = encodeURIComponent(username);
  withCredentials.password = encodeURIComponent(password || '');
  return withCredentials.href.replace(/\/$/, '');
}

function openProxySettings(file, log = { warn() {} }) {
  const stored = openStoredJson(file, {
    label: '代理设置',
    shape: shapeProxySettings,
    closed: () => ({ ...DEFAULT }),
    onDamage: ON_DAMAGE.startAfresh,
    ownerOf: foreignOwnerOf,
    invalid: 'not a JSON object',
  });
  if (stored.loaded.state !== 'read' && stored.loaded.state !== 'missing') {
    log.warn(`proxy settings ${file} not used (${stored.loaded.state}); following the system's proxy`);
  }
  return {
    get current() {
      return stored.value;
    },
    // What the dashboard may see of the choice: everything but the password.
    shown() {
      const { mode, url, username, password } = stored.value;
      return { mode, url, username, hasPassword: !!password };
    },
    // Gives the saved choice, or throws the refusal (400) or why it could not be saved (500).
    save(body) {
      stored.assertCanSave('代理设置');
      return stored.save(acceptedChoice(body, stored.value), '代理设置');
    },
  };
}

module.exports = { openProxySettings, normaliseProxyUrl, manualProxyUrl, acceptedChoice };
