'use strict';
// The package's Depends against each Debian release it is built for, read from that release's
// archive on the machine's own mirrors (a private apt state for each; see debian_roots.cjs): every
// package named, each alternative, must be there as a package or provided by one, and apt must
// resolve the package there for a machine with nothing installed. Most of the Depends come from
// dpkg-shlibdeps, which names the libraries of the release the package is built on: a package
// built on a later release is for that release on, and the earlier ones are not checked. Needs
// Debian's mirror.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { DEBIAN_RELEASES, machineCodename, debianSources, privateApt } = require('./debian_roots.cjs');

const PACKAGE = process.env.BWC_PACKAGE;

// Each package named in the Depends field, every alternative, without versions or architectures.
function dependencyNames() {
  assert.ok(PACKAGE && fs.existsSync(PACKAGE), `no package at BWC_PACKAGE (${PACKAGE})`);
  const field = execFileSync('dpkg-deb', ['-f', PACKAGE, 'Depends'], { encoding: 'utf8' });
  return field
    .split(',')
    .flatMap((relation) => relation.split('|'))
    .map((alternative) => alternative.trim().split(/[\s(:[<]/)[0]);
}

// Every name the release's archive answers to: its packages and what they provide.
async function archiveNames(apt) {
  const names = new Set();
  const read = await apt('apt-cache', ['dumpavail'], {
    onLine: (line) => {
      const match = /^(Package|Provides):\s*(.*)$/.exec(line);
      if (match) for (const item of match[2].split(',')) names.add(item.trim().split(/[\s(:]/)[0]);
    },
  });
  assert.equal(read.status, 0, read.output);
  assert.ok(names.size > 10_000, `only ${names.size} names read`);
  return names;
}

// Why a release is not checked here, or false.
function notChecked(release) {
  let codename;
  try {
    codename = machineCodename();
    debianSources(release.suite);
  } catch (error) {
    return error.message;
  }
  const built = DEBIAN_RELEASES.findIndex((r) => r.suite === codename);
  if (built < 0) return `this machine (${codename}) is none of the Debian releases the package is built for`;
  if (DEBIAN_RELEASES.indexOf(release) < built) {
    return `built on Debian ${DEBIAN_RELEASES[built].version}, the package names that release's libraries`;
  }
  return false;
}

describe("the package's dependencies on each Debian release", () => {
  for (const release of DEBIAN_RELEASES) {
    const name = `Debian ${release.version} (${release.suite})`;
    describe(name, { skip: notChecked(release) }, () => {
      let state;
      before(async () => {
        state = await privateApt(release.suite);
      });
      after(() => state?.remove());

      it(`names only packages that ${name} has, as packages or provided by one`, async () => {
        const known = await archiveNames(state.apt);
        assert.deepEqual(dependencyNames().filter((needed) => !known.has(needed)), [], `missing from ${name}`);
      });

      it(`resolves on ${name} with nothing installed (simulated)`, async () => {
        const { status, output } = await state.apt('apt-get', ['install', '--simulate', '--no-install-recommends', PACKAGE]);
        assert.equal(status, 0, output);
        assert.match(output, /^Inst brindlewood-console /m);
      });
    });
  }
});
