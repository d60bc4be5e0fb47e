'use strict';
// Shows a file in the desktop's own application: `open` on macOS, `xdg-open` elsewhere. The path
// is one argument of the opener, never part of a shell command.
const { spawn } = require('node:child_process');

function openerFor(platform) {
  return platform === 'darwin' ? 'open' : 'xdg-open';
}

// Resolves once the opener runs, rejects when it cannot be started. An opener that then ends with a
// failure (no application for the file, no desktop session) is reported to `onFailure` with the
// reason; it is not waited for, as some openers stay until the application they started ends.
function revealFile(file, { platform = process.platform, onFailure = () => {} } = {}) {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(openerFor(platform), [file], { stdio: 'ignore', detached: true, shell: false });
    } catch (err) {
      reject(err);
      return;
    }
    child.once('error', reject);
    child.once('spawn', () => {
      child.unref();
      child.once('exit', (code, signal) => {
        if (code !== 0) onFailure(`${openerFor(platform)} ${signal ? `信号 ${signal}` : `退出状态 ${code}`}`);
      });
      resolve();
    });
  });
}

module.exports = { revealFile, openerFor };
