'use strict';
// Read-only facts about this device.
const os = require('node:os');

function deviceHealth() {
  const cpus = os.cpus();
  return {
    hostname: os.hostname(),
    os: { platform: process.platform, type: os.type(), release: os.release(), arch: process.arch },
    cpu: { model: cpus[0] ? cpus[0].model : 'unknown', cores: cpus.length, loadAverage: os.loadavg() },
    memory: { totalBytes: os.totalmem(), freeBytes: os.freemem() },
    uptimeSeconds: Math.round(os.uptime()),
    agentUptimeSeconds: Math.round(process.uptime()),
  };
}

module.exports = { deviceHealth };
