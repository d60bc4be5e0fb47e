'use strict';
// Trust the system's certificate authorities (on Debian, /etc/ssl/certs, which update-ca-certificates
// keeps) in addition to Node.js's built-in list, so that a company's or school's authority added
// there is trusted as the desktop's own programs trust it. The manager's environment is fixed, so
// this is done in code, at the start of each process, for every TLS connection it makes.
const tls = require('node:tls');

// Gives how many system authorities were added; the store is read once, at the first call.
function trustSystemCertificates() {
  const builtIn = tls.getCACertificates('default');
  const system = tls.getCACertificates('system');
  tls.setDefaultCACertificates([...new Set([...builtIn, ...system])]);
  return system.length;
}

module.exports = { trustSystemCertificates };
