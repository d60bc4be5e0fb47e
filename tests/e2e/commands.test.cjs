'use strict';
// The shell's commands and the platform services of this subsystem, called from the page of the
// real application over the bridge.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEnvironment, isRunning } = require('./harness.cjs');

describe('commands and services over the bridge', () => {
  let env;
  let session;

  before(async () => {
    env = await startEnvironment();
    session = await env.startSession();
  });
  after(() => env?.cleanup());

  it('check_native answers supported and the five permission statuses', async () => {
    const answer = await session.bridge({ cmd: 'check_native' });
    assert.equal(answer.ok, true, answer.error);
    assert.deepEqual(Object.keys(answer.value).sort(), [
      'accessibility', 'camera', 'input', 'microphone', 'screen', 'supported',
    ]);
    assert.equal(answer.value.supported, true);
  });

  it('check_node refuses an unknown target and probes a folder with the bundled runtime', async () => {
    assert.deepEqual(await session.bridge({ cmd: 'check_node', args: { target: 'Desktop', path: '' } }), {
      ok: false,
      error: 'unknown file permission probe',
    });

    const folder = path.join(env.home, ' a folder ');
    fs.mkdirSync(folder);
    const answer = await session.bridge({ cmd: 'check_node', args: { target: 'custom', path: folder } });
    assert.equal(answer.ok, true, answer.error);
    assert.equal(answer.value.status, 'granted');
    assert.deepEqual(fs.readdirSync(folder), []);
  });

  it('argument errors and unknown names carry the bridge texts', async () => {
    assert.deepEqual(await session.bridge({ cmd: 'request_native', args: {} }), {
      ok: false,
      error:
        'invalid args `target` for command `request_native`: command request_native missing required key target',
    });
    assert.deepEqual(await session.bridge({ cmd: 'check_nodes', args: { target: 'ssd' } }), {
      ok: false,
      error: 'Command check_nodes not found',
    });
  });

  it('refuses operations the grant list leaves out, and the window stays', async () => {
    for (const cmd of ['process:exit', 'window:close', 'window:hide']) {
      const answer = await session.bridge({ cmd, args: {} });
      assert.equal(answer.ok, false, cmd);
      assert.match(answer.error, /grant list/, cmd);
    }
    assert.equal(isRunning(session.appPid), true);
    assert.equal(await session.driver.executeScript('return document.visibilityState;'), 'visible');
  });

  it('answers the application information and sets the window theme', async () => {
    assert.deepEqual(await session.bridge({ cmd: 'app:version' }), { ok: true, value: '0.1.5' });
    assert.deepEqual(await session.bridge({ cmd: 'app:name' }), { ok: true, value: 'Brindlewood Console' });
    for (const theme of ['dark', 'light', null]) {
      assert.deepEqual(await session.bridge({ cmd: 'window:set_theme', args: { theme } }), { ok: true, value: null });
    }
  });

  it('switches launch at login on and off for the running executable, which then starts hidden', async () => {
    const entry = path.join(env.env.XDG_CONFIG_HOME, 'autostart', 'Brindlewood Console.desktop');
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
    assert.deepEqual(await session.bridge({ cmd: 'autostart:enable' }), { ok: true, value: null });
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: true });
    const exec = fs.readFileSync(entry, 'utf8').match(/^Exec=(.*)$/m)[1];
    assert.equal(exec, `"${fs.realpathSync(env.executable)}" "--hidden"`);
    assert.deepEqual(await session.bridge({ cmd: 'autostart:disable' }), { ok: true, value: null });
    assert.equal(fs.existsSync(entry), false);
  });
});
