'use strict';
// The console on a Wayland desktop: the real bundle under a headless weston with no X display at
// all, its private session bus and the stand-in tray host. The interface is reached through
// WebDriver, the processes through /proc, the window's application id through the compositor's
// protocol log. One pass through a user's day: start, the interface, hide and a second launch,
// the tray's quit.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEnvironment, waitFor, isRunning, childProcesses } = require('./harness.cjs');

const IDENTIFIER = 'com.ashgrove.brindlewood-console';
const START_TIMEOUT = 60_000;
const REFUSED = 'The application did not restart: the request to exit was refused.';

function environmentOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
}

const visibility = (session) => session.driver.executeScript('return document.visibilityState;');

describe('the console under a Wayland compositor', () => {
  let env;
  let session;
  let manager;

  before(async () => {
    env = await startEnvironment({ wayland: true, tray: true });
    session = await env.startSession({ timeout: START_TIMEOUT });
    manager = await waitFor(
      () => childProcesses(session.appPid).find((p) => p.ppid === session.appPid && path.basename(p.cmdline[0] || '') === 'bwc-node'),
      { timeout: START_TIMEOUT, what: 'the Agent manager' },
    );
    await env.waitForTrayItem({ timeout: START_TIMEOUT });
  });
  after(() => env?.cleanup());

  it("runs on GDK's Wayland backend with no X display, under the desktop entry's application id", () => {
    const variables = environmentOf(session.appPid);
    assert.ok(variables.includes(`WAYLAND_DISPLAY=${env.env.WAYLAND_DISPLAY}`));
    assert.ok(!variables.some((v) => v.startsWith('DISPLAY=')), 'no X display to fall back on');
    const appIds = [...fs.readFileSync(env.compositorLog, 'utf8').matchAll(/set_app_id\("([^"]*)"\)/g)].map((m) => m[1]);
    assert.deepEqual([...new Set(appIds)], [IDENTIFIER]);
  });

  it('loads the interface', async () => {
    const page = await waitFor(
      () =>
        session.driver.executeScript(
          "return document.querySelector('.device-card') && { href: location.href, title: document.title };",
        ),
      { timeout: START_TIMEOUT, what: 'the dashboard' },
    );
    assert.match(page.href, /^bwc:\/\/localhost\//);
    assert.equal(await visibility(session), 'visible');
  });

  it('hides when an exit is refused, and a second launch shows it again and ends with status 0', async () => {
    assert.deepEqual(await session.bridge({ cmd: 'process:restart' }), { ok: false, error: REFUSED });
    await waitFor(async () => (await visibility(session)) === 'hidden', { what: 'the window to hide' });

    const second = env.launch([], { env: { XDG_ACTIVATION_TOKEN: 'bwc-e2e-token' } });
    assert.deepEqual(await second.waitForExit({ timeout: START_TIMEOUT }), { code: 0, signal: null });
    await waitFor(async () => (await visibility(session)) === 'visible', { what: 'the window to show again' });
    assert.ok(isRunning(session.appPid));
    const managers = childProcesses(session.appPid).filter((p) => path.basename(p.cmdline[0] || '') === 'bwc-node');
    assert.deepEqual(managers.map((p) => p.pid), [manager.pid], 'still the one manager');
  });

  it('ends with everything it started on the tray\'s "退出"', async () => {
    const started = childProcesses(session.appPid);
    assert.ok(started.some((p) => p.pid === manager.pid));
    await env.clickTrayEntry('退出');
    await waitFor(() => !isRunning(session.appPid), { timeout: START_TIMEOUT, what: 'the console to end' });
    await waitFor(() => started.every((p) => !isRunning(p.pid)), {
      what: `no process of the console left: ${started.map((p) => `${p.pid} ${p.name}`).join(', ')}`,
    });
  });
});
