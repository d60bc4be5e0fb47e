'use strict';
// The harness itself: what other suites rely on without seeing it.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEnvironment, waitFor, isRunning, childProcesses } = require('./harness.cjs');

const trayFixture = process.env.BWC_TRAY_FIXTURE || path.resolve(__dirname, '../../build/tests/e2e/bwc-test-tray-fixture');

describe('the harness', () => {
  it('lists and clicks the entries of a tray menu through the stand-in tray host', async (t) => {
    const env = await startEnvironment({ tray: true });
    t.after(() => env.cleanup());
    const indicator = env.spawn(trayFixture);
    const item = await env.waitForTrayItem();
    const labels = (await env.trayMenu(item)).map((entry) => entry.label);
    assert.deepEqual(labels, ['First entry', 'Second entry']);
    await env.clickTrayEntry('Second entry');
    await waitFor(() => indicator.output.includes('activated Second entry'), { what: 'the entry to be activated' });
    assert.doesNotMatch(indicator.output, /activated First entry/);
  });

  it('cleanup ends every process it started, also ones that left their process group', async () => {
    const env = await startEnvironment();
    const session = await env.startSession();
    const webProcesses = await waitFor(() => {
      const children = session.childProcesses();
      return children.length ? children : null;
    }, { what: 'the web processes' });
    const escaper = env.spawn('sh', ['-c', 'setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $!']);
    await escaper.waitForExit();
    const orphan = Number(escaper.output.trim());
    const pids = [session.appPid, session.driverProcess.pid, orphan, ...webProcesses.map((p) => p.pid), ...env.started.map((s) => s.pid)];
    assert.ok(pids.every((pid) => pid > 0));
    assert.ok(isRunning(orphan));

    await env.cleanup();
    assert.deepEqual(pids.filter(isRunning), []);
    assert.equal(fs.existsSync(env.root), false);
    assert.deepEqual(childProcesses(process.pid), []);
  });
});
