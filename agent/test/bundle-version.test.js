'use strict';
// The bundle's version stamp against the console's version, with real stamp files in a temporary
// bundle, changed in sequence as package upgrades, removals and half-finished writes leave them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempHome } = require('./helpers');
const { bundleVersion, NEWER_VERSION_INSTALLED, APPLICATION_REMOVED, otherVersionInstalled } = require('../src/manager/bundle-version');

// A bundle whose stamp holds `text` (null: no stamp); `write(text)` replaces it, null removes it.
function bundle(text) {
  const resources = tempHome();
  const stamp = path.join(resources, 'version');
  const write = (next) => (next === null ? fs.rmSync(stamp, { force: true }) : fs.writeFileSync(stamp, next));
  write(text);
  return { env: { BWC_AGENT_DIR: path.join(resources, 'agent') }, write };
}

const OLDER = otherVersionInstalled('0.1.4', '0.1.5');

test('each stamp, in turn, refuses an Agent start or not; a malformed one leaves the last verdict', () => {
  const cases = [
    {
      name: 'an upgrade, then the same version back',
      steps: [['0.1.5\n', null], ['0.1.6\n', NEWER_VERSION_INSTALLED], ['0.1.5\n', null]],
    },
    {
      name: 'an older version, and pre-releases of the running one',
      steps: [['0.1.4\n', OLDER], ['0.1.5-rc.1\n', otherVersionInstalled('0.1.5-rc.1', '0.1.5')], ['0.1.10\n', NEWER_VERSION_INSTALLED]],
    },
    {
      name: 'half-written stamps count for nothing until whole',
      steps: [['0.', null], ['', null], ['0.1.6\n', NEWER_VERSION_INSTALLED], ['0.1', NEWER_VERSION_INSTALLED], ['0.1.5\n', null]],
    },
    {
      name: 'binary and overlong stamps are no version',
      steps: [[Buffer.alloc(3000, 0xfe), null], [`0.1.6-${'a'.repeat(100)}\n`, null], ['0.1.4', OLDER]],
    },
    {
      name: 'a removed stamp is a removed application, and a reinstalled one a version again',
      steps: [[null, APPLICATION_REMOVED], ['0.1.5\n', null]],
    },
  ];
  for (const c of cases) {
    const b = bundle('0.1.5\n');
    const version = bundleVersion({ ...b.env, BWC_CONSOLE_VERSION: '0.1.5' });
    for (const [text, refusal] of c.steps) {
      b.write(text);
      assert.equal(version.startRefusal(), refusal, `${c.name}: ${String(text).slice(0, 20)}`);
    }
  }
});

test("the running version is the console's, not the stamp a manager started from replaced files finds", () => {
  const b = bundle('0.1.6\n');
  const version = bundleVersion({ ...b.env, BWC_CONSOLE_VERSION: '0.1.5' });
  assert.equal(version.running, '0.1.5');
  assert.equal(version.startRefusal(), NEWER_VERSION_INSTALLED);
});

test('without the console (a manager started on its own) the stamp at start is the version; without a stamp nothing is refused', () => {
  const stamped = bundle('0.1.5\n');
  const version = bundleVersion(stamped.env);
  assert.equal(version.running, '0.1.5');
  stamped.write('0.1.6\n');
  assert.equal(version.startRefusal(), NEWER_VERSION_INSTALLED);

  const unstamped = bundle(null);
  const development = bundleVersion({ ...unstamped.env, BWC_CONSOLE_VERSION: '0.1.5' });
  assert.equal(development.startRefusal(), null);
});
