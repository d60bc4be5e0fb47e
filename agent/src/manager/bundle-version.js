'use strict';
// The version of the bundle this manager came from, against the one installed now. A package
// upgrade replaces the bundle's files under a running console and manager: an Agent started
// after that would be the new Agent under the old manager. The bundle's resource folder holds a
// one-line version file, written when the bundle is built; the manager reads it at its start and
// again before every Agent start.
const fs = require('node:fs');
const path = require('node:path');

const NEWER_VERSION_INSTALLED = '已安装新版本，请重新启动 Brindlewood Console';

// The resource folder is the Agent folder's parent (BWC_AGENT_DIR is <resources>/agent).
function versionFile(env) {
  return env.BWC_AGENT_DIR ? path.join(path.dirname(env.BWC_AGENT_DIR), 'version') : null;
}

function readVersion(file) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n')[0].trim() || null;
  } catch {
    return null;
  }
}

// `startRefusal()` is the text that refuses an Agent start once the installed version is no
// longer this manager's, and null while they agree. A bundle without a version file (a
// development run) refuses nothing.
function bundleVersion(env) {
  const file = versionFile(env);
  const running = file ? readVersion(file) : null;
  return {
    running,
    startRefusal: () => (running && readVersion(file) !== running ? NEWER_VERSION_INSTALLED : null),
  };
}

module.exports = { bundleVersion, NEWER_VERSION_INSTALLED };
