'use strict';
// A package upgrade under the running console, as dpkg does it: a copy of the application's bundle
// runs; its executable and its version stamp are replaced by renames (the running console keeps the
// old, now deleted, executable). The console notices and offers the restart, the manager refuses to
// start the new Agent under itself, and "立即重新启动" ends the old console and manager and starts
// the new version from the same path, window shown and Agent serving.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor, childProcesses, isRuntime, isRunning } = require('./harness.cjs');
const { BUNDLE_NAME, testBundle, reportedVersion } = require('./test_bundle.cjs');

const SERVICE = 'http://127.0.0.1:43120';
const START_TIMEOUT = 60_000; // a web view start on a loaded two-core machine
const REFUSED = '已安装新版本，请重新启动 Brindlewood Console';
const EXECUTABLE_IN_BUNDLE = 'Contents/MacOS/brindlewood-console';

function managerOf(pid) {
  return childProcesses(pid).find((p) => p.ppid === pid && isRuntime(p));
}

// As dpkg installs a file: the new content written beside the old one, then renamed over it.
function installByRename(file, write) {
  write(`${file}.dpkg-new`);
  fs.renameSync(`${file}.dpkg-new`, file);
}

// A request to the Agent's local service with the key its current manager wrote.
async function service(home, method, route) {
  const key = fs.readFileSync(path.join(home, '.brindlewood-console/service-key'), 'utf8');
  const response = await fetch(`${SERVICE}${route}`, { method, headers: { authorization: `Bearer ${key}` } });
  return { status: response.status, json: await response.json() };
}

describe('an upgrade installed under the running console', () => {
  const next = testBundle();
  // The next version's executable, as a newer package would bring it.
  const nextExecutable = path.join(path.dirname(next.dir), 'next', BUNDLE_NAME, EXECUTABLE_IN_BUNDLE);
  let work, installed, env;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-upgrade-e2e-'));
    installed = path.join(work, BUNDLE_NAME);
    const bundle = process.env.BWC_BUNDLE_DIR || path.resolve(__dirname, '../../build', BUNDLE_NAME);
    execFileSync('cp', ['-RL', bundle, installed]);
    env = await startEnvironment({ executable: path.join(installed, EXECUTABLE_IN_BUNDLE) });
  });
  after(async () => {
    await env?.cleanup();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('is announced, never mixed in, and brought in by one press', async () => {
    const executable = path.join(installed, EXECUTABLE_IN_BUNDLE);
    const stamp = path.join(installed, 'Contents/Resources/version');
    const running = fs.readFileSync(stamp, 'utf8').trim();
    assert.equal(reportedVersion(executable), `Brindlewood Console ${running}`);
    const session = await env.startSession();
    const { driver } = session;
    const pid = session.appPid;
    await env.waitForWindow({ pid, timeout: START_TIMEOUT });
    const manager = await waitFor(() => managerOf(pid), { timeout: START_TIMEOUT, what: 'the Agent manager' });
    await waitFor(async () => (await service(env.home, 'GET', '/api/status')).status === 200, {
      timeout: START_TIMEOUT,
      what: 'the Agent service',
    });
    const footer = await waitFor(() => driver.executeScript("return document.querySelector('.version-line')?.textContent;"), {
      what: 'the version line',
    });
    assert.equal(footer, `Brindlewood Console ${running}`);

    installByRename(executable, (file) => fs.copyFileSync(nextExecutable, file));
    installByRename(stamp, (file) => fs.writeFileSync(file, `${next.nextVersion}\n`));
    assert.match(fs.readlinkSync(`/proc/${pid}/exe`), / \(deleted\)$/, 'the console runs the replaced executable');

    const notice = `已安装新版本 ${next.nextVersion}，重新启动 Brindlewood Console 以完成更新。`;
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.update-notice')?.textContent;"))?.includes(notice), {
      what: 'the restart notice',
    });

    const restart = await service(env.home, 'POST', '/api/agent/restart');
    assert.deepEqual(restart, { status: 409, json: { error: REFUSED } });
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.activities-card')?.textContent;"))?.includes(REFUSED), {
      what: 'the activities to say so',
    });
    assert.equal((await service(env.home, 'GET', '/api/status')).json.agentRunning, false, 'no Agent of the new version');

    // The page goes away with the old version: the click's own answer may never come.
    const button = await driver.findElement(By.xpath("//button[normalize-space()='立即重新启动']"));
    button.click().catch(() => {});

    await waitFor(() => !fs.existsSync(`/proc/${manager.pid}`), { what: 'the old manager to end and be collected' });
    await waitFor(() => fs.readlinkSync(`/proc/${pid}/exe`) === executable, {
      timeout: START_TIMEOUT,
      what: 'the console to run the new executable from the same path',
    });
    assert.equal(reportedVersion(executable), `Brindlewood Console ${next.nextVersion}`);
    await waitFor(async () => (await env.findWindows({ pid })).length === 1, { timeout: START_TIMEOUT, what: "the new version's window" });
    const newManager = await waitFor(() => managerOf(pid), { timeout: START_TIMEOUT, what: 'the new manager' });
    assert.notEqual(newManager.pid, manager.pid);
    // The new manager serves (with the key it wrote) and starts the Agent of its own version.
    await waitFor(async () => (await service(env.home, 'GET', '/api/status')).status === 200, {
      timeout: START_TIMEOUT,
      what: "the new version's Agent service",
    });
    assert.equal((await service(env.home, 'POST', '/api/agent/start')).status, 200);
    await waitFor(async () => (await service(env.home, 'GET', '/api/status')).json.agentRunning, { what: 'the Agent to run' });
    assert.ok(isRunning(pid));
  });
});
