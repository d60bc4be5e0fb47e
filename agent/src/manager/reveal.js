'use strict';
// Shows a file in the desktop's own application: `open` on macOS, `xdg-open` elsewhere. The path
// is one argument of the opener, never part of a shell command.
const { spawn } = require('node:child_process');

function openerFor(platform) {
  return platform === 'darwin' ? 'open' : 'xdg-open';
}

function revealFile(file, platform = process.platform) {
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
      resolve();
    });
  });
}

module.exports = { revealFile, openerFor };
