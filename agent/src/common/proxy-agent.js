'use strict';
// The way to the server through an HTTP(S) proxy, for the link's WebSocket and the pairing request
// alike: a CONNECT tunnel (https-proxy-agent), with Basic authentication when the proxy address
// carries a user name. A tunnel carries a WebSocket whatever the server's scheme, where a forwarding
// proxy would have to understand the upgrade.
const { HttpsProxyAgent } = require('https-proxy-agent');

// `proxyUrl`: "http(s)://[user:password@]host:port", or null for a direct connection. The agent
// reports each CONNECT answer to `onConnectAnswer(status)`.
function proxyAgent(proxyUrl, onConnectAnswer = () => {}) {
  if (!proxyUrl) return undefined;
  const agent = new HttpsProxyAgent(proxyUrl);
  agent.on('proxyConnect', (answer) => onConnectAnswer(answer.statusCode));
  return agent;
}

// "host:port" of a proxy address: what may be shown and logged (never its credentials).
function proxyShown(proxyUrl) {
  if (!proxyUrl) return null;
  const url = new URL(proxyUrl);
  return `${url.hostname}:${url.port || (url.protocol === 'https:' ? 443 : 80)}`;
}

module.exports = { proxyAgent, proxyShown };
