'use strict';
// Why a connection to the server failed, in the words the dashboard shows: certificate problems
// by their cause, and the proxy's refusals. Other failures keep their system code.

const UNTRUSTED = new Set([
  'UNABLE_TO_GET_ISSUER_CERT',
  'UNABLE_TO_GET_ISSUER_CERT_LOCALLY',
  'UNABLE_TO_VERIFY_LEAF_SIGNATURE',
  'SELF_SIGNED_CERT_IN_CHAIN',
  'DEPTH_ZERO_SELF_SIGNED_CERT',
  'CERT_UNTRUSTED',
  'CERT_SIGNATURE_FAILURE',
  'CERT_REVOKED',
]);

const pad = (n) => String(n).padStart(2, '0');

// "2027-01-04 22:30:05（UTC+08:00）": the computer's own clock and time zone, as its user reads them.
function localTime(now = new Date()) {
  const offset = -now.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const zone = `UTC${sign}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`;
  const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  return `${day} ${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}（${zone}）`;
}

const clockHint = (now) => `如果证书本身没有问题，可能是这台电脑的时钟不准：本机时间为 ${localTime(now)}`;

// The certificate's fault, or null when the failure is not about the certificate. `host`: the
// server's host name as the user typed it.
function certificateProblem(err, host, now = new Date()) {
  const code = err && err.code;
  if (code === 'CERT_HAS_EXPIRED') return `服务器证书已过期。${clockHint(now)}`;
  if (code === 'CERT_NOT_YET_VALID') return `服务器证书尚未生效。${clockHint(now)}`;
  if (code === 'ERR_TLS_CERT_ALTNAME_INVALID') return `服务器证书与地址 ${host} 不符`;
  if (UNTRUSTED.has(code)) return '服务器证书不受信任：签发它的证书颁发机构不在系统和内置的受信任列表中';
  return null;
}

// `proxy`: the proxy's "host:port" when the connection went through one; `proxyStatus`: its answer
// to CONNECT when that was not 200.
function connectionProblem(err, { host, proxy, proxyStatus } = {}) {
  const certificate = certificateProblem(err, host);
  if (certificate) return certificate;
  if (proxy && proxyStatus === 407) return `代理服务器 ${proxy} 拒绝了身份验证（HTTP 407），请检查代理的用户名和密码`;
  if (proxy && proxyStatus) return `代理服务器 ${proxy} 拒绝了到服务器的连接（HTTP ${proxyStatus}）`;
  if (proxy && err && err.address !== undefined && `${err.address}:${err.port}` === proxy) {
    return `无法连接代理服务器 ${proxy}（${err.code || err.message}）`;
  }
  return null;
}

module.exports = { certificateProblem, connectionProblem, localTime };
