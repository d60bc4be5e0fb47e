'use strict';
// The Agent: started by the manager with an IPC channel. It keeps the link to the server and runs
// the tools of the extensions the manager allows, through the tool-server module found at
// BWC_HOSTWRIGHT_ENTRY; installed extensions run from private copies in BWC_EXTENSION_COPIES.
const os = require('node:os');
const { createLink } = require('./link');
const { AGENT_VERSION } = require('../common/builtins');
const { trustSystemCertificates } = require('../common/system-ca');

function log(message) {
  process.stdout.write(`${message}\n`);
}

function main(env = process.env) {
  if (typeof process.send !== 'function') {
    process.stderr.write('the Agent is started by the manager (it needs an IPC channel)\n');
    process.exit(2);
  }
  if (!env.BWC_HOSTWRIGHT_ENTRY) {
    process.stderr.write('BWC_HOSTWRIGHT_ENTRY is not set\n');
    process.exit(2);
  }
  log(`trusting ${trustSystemCertificates()} certificate authorities of the system besides the built-in ones`);
  const { createToolServer } = require(env.BWC_HOSTWRIGHT_ENTRY);
  const tools = createToolServer({ log, copiesDir: env.BWC_EXTENSION_COPIES });
  let device = { id: '', name: os.hostname() };

  const link = createLink({
    log,
    hello: () => ({
      id: device.id,
      name: device.name,
      platform: process.platform,
      arch: process.arch,
      agentVersion: AGENT_VERSION,
      tools: tools.listTools().map((t) => t.name),
    }),
    onState: (connected) => process.send({ type: 'link', connected }),
    onDown: ({ error, retryAt, refused }) => process.send({ type: 'link-down', error, retryAt, refused }),
    onRefused: () => process.send({ type: 'activity', text: '服务器拒绝了设备令牌，请重新配对此设备' }),
    onProblem: (text) => process.send({ type: 'activity', text: `无法连接服务器：${text}` }),
    onRequest: (msg) => tools.handleRpc(msg),
  });

  process.on('message', (msg) => {
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'config') {
      device = { id: msg.deviceId, name: msg.deviceName };
      // `proxy`: the manager's choice for this server, credentials included, or null (direct).
      link.configure({ serverUrl: msg.serverUrl, token: msg.token, deviceId: msg.deviceId, proxy: msg.proxy || null });
    } else if (msg.type === 'reconnect') {
      link.reconnect();
    } else if (msg.type === 'extensions' && Array.isArray(msg.list)) {
      const { issues, changed } = tools.setExtensions(msg.list, { reload: msg.reload === true });
      process.send({ type: 'extension-issues', issues });
      if (changed) link.notify('notifications/tools/list_changed', {});
    }
  });

  const stop = () => {
    link.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.on('disconnect', stop); // the manager is gone
  log(`Agent ${AGENT_VERSION} started (pid ${process.pid})`);
  process.send({ type: 'ready' });
}

module.exports = { main };
