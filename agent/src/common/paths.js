'use strict';
// Where the manager and the Agent keep their data. The console decides the folder and passes it in
// BWC_HOME (one definition for both sides); only a manager run by hand without it finds its own,
// in the user's home.
const path = require('node:path');
const os = require('node:os');

function agentHome(env = process.env) {
  if (env.BWC_HOME) return path.resolve(env.BWC_HOME);
  const home = env.HOME || env.USERPROFILE || os.homedir() || '.';
  return path.resolve(home, '.brindlewood-console');
}

function dataPaths(env = process.env) {
  const home = agentHome(env);
  return {
    home,
    config: path.join(home, 'config.json'),
    proxy: path.join(home, 'proxy.json'), // the proxy choice, with its password
    logs: path.join(home, 'logs'),
    extensions: path.join(home, 'extensions'),
    extensionState: path.join(home, 'extensions-state.json'),
    extensionCopies: path.join(home, 'extension-copies'), // the Agent's alone
  };
}

module.exports = { agentHome, dataPaths };
