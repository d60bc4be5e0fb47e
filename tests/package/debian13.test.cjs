'use strict';
// The package built here, on a fresh Debian 13 (trixie): installed with apt into a minimal root
// (mmdebstrap, from the machine's own mirrors; see debian_roots.cjs) taking every dependency from
// Debian 13 alone, then started there as a user of its own, under Xvfb with a private session bus
// and in a network of its own, where its dashboard must show the device's name reported by its own
// manager. The package's executable refuses WebDriver, so the window is read over AT-SPI as a
// screen reader reads it (tools/dashboard_device.py). Needs root and Debian's mirror.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { debianSources, rootsUnavailable, cachedRoot, freshCopy, runInRoot } = require('./debian_roots.cjs');

const SUITE = 'trixie';
const PACKAGE = process.env.BWC_PACKAGE;
const VERSION = process.env.BWC_VERSION;
// What the run needs besides the package: a display, a session bus, the accessibility bus and a
// reader of the accessible tree.
const RUN_PACKAGES = ['xvfb', 'dbus', 'at-spi2-core', 'python3-pyatspi'];
const USER = 'console-user';
// The root's own host name: only a manager started inside can report it.
const HOSTNAME = 'debian13-console-check';
const MANAGER = '/usr/lib/brindlewood-console/Brindlewood Console.app/Contents/MacOS/bwc-node';
const TOOLS = ['tools/dashboard_device.py', '../e2e/tools/atspi_walk.py'].map((tool) => path.join(__dirname, tool));
const TOOLS_IN_ROOT = '/opt/bwc-test';
const START_TIMEOUT_S = 120; // a web view's first start in a fresh root on a loaded two-core machine

function unavailable() {
  const reason = rootsUnavailable();
  if (reason) return reason;
  try {
    debianSources(SUITE);
  } catch (error) {
    return error.message;
  }
  return null;
}

describe('the package on a fresh Debian 13', { skip: unavailable() || false }, () => {
  let copy;
  let installed = false;
  const deb = `/tmp/${path.basename(PACKAGE || '')}`;

  before(async () => {
    assert.ok(PACKAGE && fs.existsSync(PACKAGE), `no package at BWC_PACKAGE (${PACKAGE})`);
    const root = await cachedRoot(SUITE, RUN_PACKAGES);
    console.log(`${root.built ? 'made' : 'cached'} root: ${root.dir}`);
    copy = await freshCopy(root.dir);
    fs.copyFileSync(PACKAGE, path.join(copy.dir, deb));
    fs.mkdirSync(path.join(copy.dir, TOOLS_IN_ROOT));
    for (const tool of TOOLS) fs.copyFileSync(tool, path.join(copy.dir, TOOLS_IN_ROOT, path.basename(tool)));
  });
  after(() => copy?.remove());

  it("installs with apt-get, every dependency found in Debian 13's archive", async () => {
    // No recommended packages: what the Depends pull in must be enough to run.
    const install = await runInRoot(copy.dir, ['sh', '-c',
      `apt-get -q -o Acquire::Languages=none update && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$1"`,
      'sh', deb], { timeout: 1_200_000 });
    assert.equal(install.status, 0, `apt-get failed:\n${install.output}`);
    const query = await runInRoot(copy.dir, ['dpkg-query', '-W', '-f', '${Status} ${Version}', 'brindlewood-console']);
    assert.equal(query.stdout, `install ok installed ${VERSION}`, query.output);
    installed = true;
  });

  it("runs for a user, in a network of its own, showing the device's name from its own manager", async () => {
    assert.ok(installed, 'the package is not installed (see the test before)');
    const session = [
      'set -e',
      `useradd --create-home --user-group ${USER}`,
      `uid=$(id -u ${USER})`,
      `install -d -m 0700 -o ${USER} -g ${USER} /run/user/$uid`,
      'install -d -m 1777 /tmp/.X11-unix', // as the system makes it at boot, before any X server
      `exec setpriv --reuid=${USER} --regid=${USER} --init-groups --reset-env env XDG_RUNTIME_DIR=/run/user/$uid ` +
        `dbus-run-session -- python3 ${TOOLS_IN_ROOT}/dashboard_device.py ${START_TIMEOUT_S}`,
    ].join('\n');
    const run = await runInRoot(copy.dir, ['sh', '-c', session], { net: true, hostname: HOSTNAME, timeout: (START_TIMEOUT_S + 60) * 1000 });
    assert.equal(run.status, 0, `the run failed:\n${run.output}`);
    const found = JSON.parse(run.stdout.trim().split('\n').at(-1));
    assert.equal(found.shown, HOSTNAME, 'the name on the dashboard');
    assert.equal(found.status.device.name, found.shown, 'the name the local service reports');
    assert.ok(found.children.includes(MANAGER), `the installed manager among the console's children: ${found.children}`);
  });
});
