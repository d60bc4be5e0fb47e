'use strict';
// Where the manager and the Agent keep their data: one folder in the user's home.
const path = require('node:path');
const os = require('node:os');

function agentHome(env = process.env) {
  const home = env.HOME || env.USERPROFILE || os.homedir() || '.';
  return path.join(home, '.brindlewood-console');
}

function dataPaths(env = process.env) {
  const home = agentHome(env);
  return {
    home,
    config: path.join(home, 'config.json'),
    logs: path.join(home, 'logs'),
    extensions: path.join(home, 'extensions'),
    extensionState: path.join(home, 'extensions-state.json'),
  };
}

module.exports = { agentHome, dataPaths };
