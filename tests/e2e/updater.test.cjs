'use strict';
// Updating the real application: the test bundle checks, downloads and installs the next version
// from a local HTTPS server through the bridge, then restarts into it; a restart the shell refuses
// leaves it running and hidden. The application's own bundle has none of the test settings.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { startEnvironment, waitFor, childProcesses, isRuntime, isRunning } = require('./harness.cjs');
const { BUNDLE_NAME, testBundle, copyTestBundle, reportedVersion, startUpdateServer } = require('./test_bundle.cjs');

const CHANNEL = 7;
const REFUSED = 'The application did not restart: the request to exit was refused.';

// The Agent manager: the application's child running the bundled Node.js runtime. It may already
// have ended by itself (its port is taken while another copy of the application runs on this
// machine); the shell collects it only when it stops it, so until then it is there, as a zombie.
function managerOf(pid) {
  return childProcesses(pid, { includeZombies: true }).find((p) => p.ppid === pid && isRuntime(p));
}

function commandLine(pid) {
  return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
}

function sameFile(a, b) {
  const [x, y] = [fs.statSync(a), fs.statSync(b)];
  return x.dev === y.dev && x.ino === y.ino;
}

// The shell's commands of the restart hand-off; both answer null.
async function handOff(session, command) {
  const answer = await session.bridge({ cmd: command });
  assert.deepEqual(answer, { ok: true, value: null }, `the shell's ${command} command must answer null`);
}

// The offered archive as the update site serves it.
function offeredArchive(site) {
  const release = path.join(site, 'f/BrindlewoodConsole/lastest/macOS');
  const manifest = JSON.parse(fs.readFileSync(path.join(release, 'latest.json'), 'utf8'));
  return path.join(release, path.basename(new URL(manifest.platforms['linux-x86_64'].url).pathname));
}

describe('updating the test bundle through the bridge', () => {
  const bundle = testBundle();
  let work, installed, server, env;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-update-e2e-'));
    installed = copyTestBundle(path.join(work, 'installed'));
    server = await startUpdateServer(path.join(work, 'certs'));
    // No proxy from the outside may stand between the application and the loopback server.
    env = await startEnvironment({ executable: installed.executable, env: { NO_PROXY: '127.0.0.1', no_proxy: '127.0.0.1' } });
  });
  after(async () => {
    await env?.cleanup();
    await server?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('checks, downloads with progress, installs, and restarts into the new version', async () => {
    const running = reportedVersion(installed.executable);
    const session = await env.startSession();
    const pid = session.appPid;

    const check = await session.bridge({ cmd: 'updater:check' });
    assert.equal(check.ok, true, check.error);
    assert.equal(check.value.version, bundle.nextVersion);
    assert.equal(`Brindlewood Console ${check.value.currentVersion}`, running);

    await session.driver.executeScript(
      'window.__events = []; window.__bwcChannel = (id, event) => window.__events.push({ id, event });',
    );
    const download = await session.bridge({ cmd: 'updater:download', args: { rid: check.value.rid, onEvent: CHANNEL } });
    assert.equal(download.ok, true, download.error);
    // Every event has reached the page before the answer.
    const received = await session.driver.executeScript('return window.__events;');
    assert.ok(received.every((e) => e.id === CHANNEL));
    const events = received.map((e) => e.event);
    const size = fs.statSync(offeredArchive(bundle.site)).size;
    const progress = events.slice(1, -1);
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: size } });
    assert.deepEqual(events.at(-1), { event: 'Finished' });
    assert.ok(progress.length > 0 && progress.every((e) => e.event === 'Progress'), JSON.stringify(events.slice(0, 5)));
    assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), size);

    const install = await session.bridge({ cmd: 'updater:install', args: { rid: check.value.rid, bytesRid: download.value } });
    assert.deepEqual(install, { ok: true, value: null });
    assert.equal(reportedVersion(installed.executable), `Brindlewood Console ${bundle.nextVersion}`);
    assert.deepEqual(fs.readdirSync(path.dirname(installed.dir)), [BUNDLE_NAME], 'nothing is left beside the bundle');

    const manager = await waitFor(() => managerOf(pid), { what: 'the Agent manager' });
    const replaced = session.childProcesses().filter((p) => p.pid !== manager.pid);
    await env.waitForWindow({ pid });

    await handOff(session, 'prepare_updater_restart');
    // A restart that works never answers: the page goes away with the old version.
    session.driver
      .executeScript('window.webkit.messageHandlers.bwc.postMessage(arguments[0]); return null;', JSON.stringify({ cmd: 'process:restart' }))
      .catch(() => {});

    // The process now runs the installed executable, with the arguments it was started with.
    const args = await waitFor(() => sameFile(`/proc/${pid}/exe`, installed.executable) && commandLine(pid).length && commandLine(pid), {
      what: 'the process to run the new version',
    });
    assert.deepEqual(args, [installed.executable, '--automation']);
    // The old version stopped its manager and collected it before it made way: not even a zombie
    // of it is left for the new version.
    assert.equal(fs.existsSync(`/proc/${manager.pid}`), false, 'the old manager ended before the new version started');

    const newManager = await waitFor(() => managerOf(pid), { what: 'the new version to start its manager' });
    assert.notEqual(newManager.pid, manager.pid);
    // The old window went with the old version's display connection (X may give the new window
    // the same id): one window is shown.
    await waitFor(async () => (await env.findWindows({ pid })).length === 1, { what: "the new version's window" });
    // The old version's web processes end with it and are collected: no zombie stays behind.
    await waitFor(() => replaced.every((p) => !fs.existsSync(`/proc/${p.pid}`)), {
      what: "the old version's web processes to end and be collected",
    });

    // The new version holds the single-instance lock: a second launch hands over and ends.
    const second = env.launch();
    assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
    assert.ok(isRunning(pid));
  });
});

describe('a restart the shell refuses', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ tray: true, executable: testBundle().executable });
  });
  after(() => env?.cleanup());

  it('after cancel_updater_restart leaves the application running and hiding, and is forgotten', async () => {
    const session = await env.startSession();
    const pid = session.appPid;
    await env.waitForWindow({ pid });
    const manager = await waitFor(() => managerOf(pid), { what: 'the Agent manager' });

    await handOff(session, 'prepare_updater_restart');
    await handOff(session, 'cancel_updater_restart');
    for (let attempt = 0; attempt < 2; attempt += 1) {
      assert.deepEqual(await session.bridge({ cmd: 'process:restart' }), { ok: false, error: REFUSED });
      await waitFor(async () => (await env.findWindows({ pid })).length === 0, { what: 'the window to hide' });
      assert.ok(isRunning(pid));
      assert.equal(managerOf(pid)?.pid, manager.pid, 'the manager is not stopped');
    }

    // The refused restart is not carried out by the next real quit.
    await env.clickTrayEntry('退出');
    await waitFor(() => !isRunning(pid), { what: 'the application to quit' });
    assert.equal(fs.existsSync(`/proc/${manager.pid}`), false, 'the manager was stopped and collected');
  });
});

describe('the test setting that reports a Mac platform', () => {
  // On Linux the update panel never shows: an installed package is updated by apt, and the
  // in-application updater must not try to replace the files that dpkg owns.
  const cases = [
    { bundle: 'the test bundle', executable: () => testBundle().executable, platform: 'MacIntel', updater: true },
    { bundle: "the application's own bundle", executable: () => undefined, platform: 'Linux x86_64', updater: false },
  ];
  for (const { bundle, executable, platform, updater } of cases) {
    it(`${bundle}: the page sees ${platform} and shows ${updater ? 'the' : 'no'} update panel`, async () => {
      const env = await startEnvironment({ executable: executable() });
      try {
        const session = await env.startSession();
        const { driver } = session;
        assert.equal(await driver.executeScript('return navigator.platform;'), platform);
        // The platform controls render with the title bar; only the update panel itself loads later.
        await waitFor(() => driver.executeScript("return document.querySelector('.titlebar-actions') !== null;"), {
          what: 'the title bar',
        });
        const count = (selector) => driver.executeScript(`return document.querySelectorAll('${selector}').length;`);
        if (updater) {
          await waitFor(async () => (await count('.mac-updater-trigger')) === 1, { what: 'the update panel' });
        } else {
          assert.equal(await count('.mac-updater-trigger, .permissions-button'), 0);
        }
        await session.quit();
      } finally {
        await env.cleanup();
      }
    });
  }
});
