'use strict';
// The version of the console this manager serves, against the one installed now. A package
// upgrade replaces the bundle's files under a running console and manager: an Agent started
// after that would be the new Agent under the old console. The bundle's resource folder holds a
// one-line version file, written when the bundle is built and removed with the package; the
// manager reads it before every Agent start.
const fs = require('node:fs');
const path = require('node:path');

const NEWER_VERSION_INSTALLED = '已安装新版本，请重新启动 Brindlewood Console';
const APPLICATION_REMOVED = 'Brindlewood Console 已被卸载，Agent 无法再启动。';
const otherVersionInstalled = (installed, running) =>
  `已安装的版本 ${installed} 与正在运行的 ${running} 不同，请重新启动 Brindlewood Console`;

// Longer than any version this project writes; a longer stamp is no version of it.
const MAX_VERSION_LENGTH = 64;
// Semantic versioning 2.0.0, the syntax of the project's versions (semver.org's own expression).
const SEMVER =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$/;

function parseVersion(text) {
  if (typeof text !== 'string' || text.length > MAX_VERSION_LENGTH) return null;
  const match = SEMVER.exec(text);
  if (!match) return null;
  return { core: match.slice(1, 4).map(BigInt), pre: match[4] ? match[4].split('.') : [] };
}

function compareIdentifiers(a, b) {
  const numeric = (s) => /^\d+$/.test(s);
  if (numeric(a) && numeric(b)) return BigInt(a) < BigInt(b) ? -1 : BigInt(a) > BigInt(b) ? 1 : 0;
  if (numeric(a) !== numeric(b)) return numeric(a) ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Precedence: build metadata does not count; a pre-release ranks below its release.
function comparePrecedence(a, b) {
  for (let i = 0; i < 3; i++) if (a.core[i] !== b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  if (!a.pre.length || !b.pre.length) return b.pre.length - a.pre.length;
  for (let i = 0; i < Math.min(a.pre.length, b.pre.length); i++) {
    const order = compareIdentifiers(a.pre[i], b.pre[i]);
    if (order) return order;
  }
  return a.pre.length - b.pre.length;
}

// The resource folder is the Agent folder's parent (BWC_AGENT_DIR is <resources>/agent).
function versionFile(env) {
  return env.BWC_AGENT_DIR ? path.join(path.dirname(env.BWC_AGENT_DIR), 'version') : null;
}

// { kind: 'version', version } | { kind: 'missing' } | { kind: 'malformed' } (half-written, say).
function readStamp(file) {
  let text;
  try {
    const fd = fs.openSync(file, 'r');
    try {
      const head = Buffer.alloc(MAX_VERSION_LENGTH + 8);
      text = head.subarray(0, fs.readSync(fd, head, 0, head.length, 0)).toString('latin1');
    } finally {
      fs.closeSync(fd);
    }
  } catch (error) {
    return error.code === 'ENOENT' || error.code === 'ENOTDIR' ? { kind: 'missing' } : { kind: 'malformed' };
  }
  const version = text.split('\n')[0].replace(/^[ \t\r]+|[ \t\r]+$/g, '');
  return parseVersion(version) ? { kind: 'version', version } : { kind: 'malformed' };
}

// The refusal a stamp reading stands for: null while it names the running version.
function refusalOf(reading, running) {
  if (reading.kind === 'missing') return APPLICATION_REMOVED;
  if (reading.version === running) return null;
  const installed = parseVersion(reading.version);
  const current = parseVersion(running);
  return current && comparePrecedence(installed, current) > 0
    ? NEWER_VERSION_INSTALLED
    : otherVersionInstalled(reading.version, running);
}

// `running` is the console's version (BWC_CONSOLE_VERSION), which a manager started from an
// upgraded bundle must not take from the new stamp; without it (a manager started on its own), the
// stamp found at start. `startRefusal()` is the text that refuses an Agent start once the bundle is
// no longer that version's, and null while it is. A malformed stamp changes nothing: the last
// whole reading stands. A bundle without a version file at start (a development run) refuses
// nothing.
function bundleVersion(env) {
  const file = versionFile(env);
  const first = file ? readStamp(file) : { kind: 'missing' };
  const fromConsole = parseVersion(env.BWC_CONSOLE_VERSION) ? env.BWC_CONSOLE_VERSION : null;
  const running = fromConsole ?? (first.kind === 'version' ? first.version : null);
  const stamped = first.kind !== 'missing';
  let refusal = running && first.kind === 'version' ? refusalOf(first, running) : null;
  return {
    running,
    startRefusal: () => {
      if (!running || !stamped) return null;
      const reading = readStamp(file);
      if (reading.kind !== 'malformed') refusal = refusalOf(reading, running);
      return refusal;
    },
  };
}

module.exports = { bundleVersion, parseVersion, comparePrecedence, NEWER_VERSION_INSTALLED, APPLICATION_REMOVED, otherVersionInstalled };
