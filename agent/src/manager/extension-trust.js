'use strict';
// Whether an installed extension may run. Trust is given to one version and one hash of its files:
// a folder whose files change after approval is no longer approved, and a new version waits for
// approval of its own. An extension runs when it is trusted, switched on, fits this machine and
// has no other problem.
const TRUST_WITHDRAWN = '扩展文件在信任后发生了变化，已停止运行；请重新审核代码后再信任';
const NOT_TRUSTED_YET = '此扩展的当前版本尚未信任，请先审核代码并信任后再启用';

// Whether the decision `entry` ({ enabled, approved }) covers these files, and the problem to show
// when its version was trusted with other files.
function judgeTrust(entry, manifest, hash) {
  const a = entry.approved;
  const sameVersion = !!a && a.version === manifest.version;
  const approved = sameVersion && a.sha256 === hash;
  return { approved, problem: sameVersion && !approved ? TRUST_WITHDRAWN : null };
}

const fitsMachine = (manifest, platform, arch) => manifest.platforms.includes(platform) && manifest.architectures.includes(arch);

// `found` as the scan gives it ({ manifest, approved }); `problems`: the issues found for it.
const mayRun = (found, entry, problems, { platform, arch }) =>
  found.approved && entry.enabled && fitsMachine(found.manifest, platform, arch) && problems.length === 0;

// The trust record for these files, given now.
const approvalOf = (found, at = new Date()) => ({ version: found.manifest.version, sha256: found.hash, at: at.toISOString() });

// Why these problems keep the extension from being trusted, or null. Changed files are what a new
// approval is for.
function trustRefusal(problems) {
  const problem = problems.find((error) => error !== TRUST_WITHDRAWN);
  return problem ? `无法信任此扩展：${problem}` : null;
}

module.exports = { judgeTrust, fitsMachine, mayRun, approvalOf, trustRefusal, NOT_TRUSTED_YET };
