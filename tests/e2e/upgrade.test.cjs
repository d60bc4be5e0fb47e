'use strict';
// A package upgrade under the running console, as dpkg does it: a copy of the application's bundle
// runs; its executable and its version stamp are replaced by renames (the running console keeps the
// old, now deleted, executable). The console notices and offers the restart, the manager refuses to
// start the new Agent under itself, and "立即重新启动" ends the old console and manager and starts
// the new version from the same path, window shown and Agent serving. Then, one console per case,
// what the bundle's stamp may become under a running console (a newer, an older, a half-written
// or a removed one) and what a manager killed then meets: no manager but one of the console's own
// version is ever started, and the console itself keeps running.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor, childProcesses, isRuntime, isRunning, bundleDir } = require('./harness.cjs');
const { BUNDLE_NAME, testBundle, reportedVersion } = require('./test_bundle.cjs');
const { startNotificationServer } = require('./notification_server.cjs');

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

// A session whose console shows its window and whose manager serves: { session, pid, manager }.
async function startServingSession(env) {
  const session = await env.startSession();
  const pid = session.appPid;
  await env.waitForWindow({ pid, timeout: START_TIMEOUT });
  const manager = await waitFor(() => managerOf(pid), { timeout: START_TIMEOUT, what: 'the Agent manager' });
  await waitFor(async () => (await service(env.home, 'GET', '/api/status')).status === 200, {
    timeout: START_TIMEOUT,
    what: 'the Agent service',
  });
  return { session, pid, manager };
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
    const { session, pid, manager } = await startServingSession(env);
    const { driver } = session;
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

async function bridge(session, message) {
  const answer = await session.bridge(message);
  assert.ok(answer.ok, answer.error);
  return answer.value;
}
const pageText = (driver, selector) => driver.executeScript(`return document.querySelector('${selector}')?.textContent ?? null;`);
const REMOVED = 'Brindlewood Console 已被卸载，Agent 管理器无法再启动。';

// A console running from a copy of the bundle, its manager serving: { env, session, pid, manager,
// executable, stamp, running }.
async function startUpgradableConsole(work, options = {}) {
  const installed = path.join(work, BUNDLE_NAME);
  execFileSync('cp', ['-RL', bundleDir(), installed]);
  const executable = path.join(installed, EXECUTABLE_IN_BUNDLE);
  const env = await startEnvironment({ ...options, executable });
  const { session, pid, manager } = await startServingSession(env);
  const stamp = path.join(installed, 'Contents/Resources/version');
  return { env, session, pid, manager, executable, stamp, running: fs.readFileSync(stamp, 'utf8').trim() };
}

// Kills the manager and waits until the console has collected it.
async function killManager(c) {
  process.kill(c.manager.pid, 'SIGKILL');
  await waitFor(() => !fs.existsSync(`/proc/${c.manager.pid}`), { what: 'the killed manager to be collected' });
}

// The console refused to start a manager from the bundle: none runs, none comes, the console runs.
async function expectNoManager(c, message) {
  const state = await waitFor(
    async () => {
      const s = await bridge(c.session, { cmd: 'manager_state' });
      return s.state === 'stopped' && s;
    },
    { timeout: START_TIMEOUT, what: 'the manager to stay stopped' },
  );
  assert.deepEqual(state, { state: 'stopped', message, canRestart: false });
  assert.deepEqual(await c.session.bridge({ cmd: 'restart_manager' }), { ok: false, error: message }, 'nor does the restart');
  assert.equal(managerOf(c.pid), undefined);
  await waitFor(async () => (await pageText(c.session.driver, '.service-banner-message')) === message, { what: 'the banner' });
  assert.ok(isRunning(c.pid));
}

const olderThan = (version) => {
  const [major, minor, patch] = version.split('.').map(Number);
  return patch > 0 ? `${major}.${minor}.${patch - 1}` : '0.0.1';
};

describe('the stamp under a running console, and a manager killed then', () => {
  const next = testBundle();
  const nextExecutable = path.join(path.dirname(next.dir), 'next', BUNDLE_NAME, EXECUTABLE_IN_BUNDLE);
  const installNext = (c) => {
    installByRename(c.executable, (file) => fs.copyFileSync(nextExecutable, file));
    installByRename(c.stamp, (file) => fs.writeFileSync(file, `${next.nextVersion}\n`));
  };
  // The new version everywhere: the console runs the new executable from its path, and a manager
  // of its own serves and starts the Agent.
  const expectNewVersionEverywhere = async (c) => {
    await waitFor(() => fs.readlinkSync(`/proc/${c.pid}/exe`) === c.executable, {
      timeout: START_TIMEOUT,
      what: 'the console to run the new executable from the same path',
    });
    const manager = await waitFor(() => managerOf(c.pid), { timeout: START_TIMEOUT, what: 'the new manager' });
    assert.notEqual(manager.pid, c.manager.pid);
    await waitFor(async () => (await service(c.env.home, 'GET', '/api/status')).status === 200, {
      timeout: START_TIMEOUT,
      what: "the new version's Agent service",
    });
    assert.equal((await service(c.env.home, 'POST', '/api/agent/start')).status, 200);
  };

  const cases = [
    {
      name: 'a newer version installed, then the manager killed: no new manager until the relaunch, then the new version everywhere',
      run: async (c) => {
        installNext(c);
        const notice = `已安装新版本 ${next.nextVersion}，重新启动 Brindlewood Console 以完成更新。`;
        await waitFor(async () => (await pageText(c.session.driver, '.update-notice'))?.includes(notice), { what: 'the restart notice' });
        await killManager(c);
        await expectNoManager(c, REFUSED);
        const button = await c.session.driver.findElement(By.xpath("//button[normalize-space()='立即重新启动']"));
        button.click().catch(() => {}); // the page goes away with the old version
        await expectNewVersionEverywhere(c);
      },
    },
    {
      name: 'a newer version installed while the window is hidden, then the manager killed: the console relaunches into it at once',
      options: { tray: true },
      run: async (c) => {
        await c.env.waitForTrayItem({ timeout: START_TIMEOUT }); // hidden, not minimized: a tray to come back from
        const windowId = await c.env.waitForWindow({ pid: c.pid });
        await c.env.xdotool('windowfocus', windowId, 'key', 'ctrl+w');
        await waitFor(async () => (await c.env.findWindows({ pid: c.pid })).length === 0, { what: 'the window to be hidden' });
        installNext(c);
        await killManager(c);
        await expectNewVersionEverywhere(c);
      },
    },
    {
      name: 'a newer version installed while the window is hidden: the tray says so, and a notification relaunches into it',
      options: { tray: true },
      run: async (c) => {
        const notifications = await startNotificationServer(c.env);
        await c.env.waitForTrayItem({ timeout: START_TIMEOUT });
        const windowId = await c.env.waitForWindow({ pid: c.pid });
        await c.env.xdotool('windowfocus', windowId, 'key', 'ctrl+w');
        await waitFor(async () => (await c.env.findWindows({ pid: c.pid })).length === 0, { what: 'the window to be hidden' });
        installNext(c);
        await waitFor(async () => (await c.env.trayProperty('Title')) === 'Brindlewood Console — 新版本等待重新启动', {
          what: 'the tray to say an upgrade waits',
        });
        assert.equal(await c.env.trayProperty('IconName'), 'com.ashgrove.brindlewood-console-upgrade-symbolic');
        const told = await waitFor(async () => (await notifications.shown()).find((n) => n.summary === '新版本已安装'), {
          what: 'the notification',
        });
        assert.equal(told.body, `Brindlewood Console ${next.nextVersion} 已安装，重新启动后生效`);
        assert.deepEqual(told.actions, ['default', '打开控制面板', 'relaunch', '立即重新启动']);
        assert.ok(managerOf(c.pid), 'the manager of the running version runs on');
        await notifications.invoke(told.id, 'relaunch');
        await expectNewVersionEverywhere(c);
      },
    },
    {
      name: 'an older version installed is another version, not a new one; neither the manager nor the Agent of it starts',
      run: async (c) => {
        const older = olderThan(c.running);
        installByRename(c.stamp, (file) => fs.writeFileSync(file, `${older}\n`));
        const notice = `已安装的版本 ${older} 与正在运行的 ${c.running} 不同，重新启动 Brindlewood Console 以使用该版本。`;
        await waitFor(async () => (await pageText(c.session.driver, '.update-notice-text')) === notice, { what: 'the notice' });
        const refusal = `已安装的版本 ${older} 与正在运行的 ${c.running} 不同，请重新启动 Brindlewood Console`;
        assert.deepEqual(await service(c.env.home, 'POST', '/api/agent/start'), { status: 409, json: { error: refusal } });
        await killManager(c);
        await expectNoManager(c, refusal);
      },
    },
    {
      name: 'a half-written stamp counts for nothing until it is whole',
      run: async (c) => {
        for (const partial of ['0.', crypto.randomBytes(3000)]) {
          fs.writeFileSync(c.stamp, partial); // written in place, as a careless tool would
          assert.equal((await service(c.env.home, 'POST', '/api/agent/start')).status, 200, 'the manager starts the Agent');
          assert.equal((await service(c.env.home, 'POST', '/api/agent/stop')).status, 200);
          // The restart after a kill reads the stamp: a manager of the running version starts.
          await killManager(c);
          c.manager = await waitFor(() => managerOf(c.pid), { timeout: START_TIMEOUT, what: 'a new manager' });
          await waitFor(async () => (await bridge(c.session, { cmd: 'manager_state' })).state === 'running', { what: 'the manager to run' });
          await waitFor(async () => (await service(c.env.home, 'GET', '/api/status').catch(() => ({}))).status === 200, {
            timeout: START_TIMEOUT,
            what: 'the new manager to serve',
          });
          assert.equal(await bridge(c.session, { cmd: 'installed_update' }), null);
          assert.equal(await pageText(c.session.driver, '.update-notice'), null);
        }
        fs.writeFileSync(c.stamp, `${next.nextVersion}\n`);
        const notice = `已安装新版本 ${next.nextVersion}，重新启动 Brindlewood Console 以完成更新。`;
        await waitFor(async () => (await pageText(c.session.driver, '.update-notice-text')) === notice, { what: 'the notice once whole' });
      },
    },
    {
      name: 'the application removed, then the manager killed: the console says so and runs on',
      run: async (c) => {
        fs.rmSync(path.dirname(c.stamp), { recursive: true, force: true }); // as the package's removal leaves it
        await waitFor(async () => (await pageText(c.session.driver, '.update-notice-text')) === 'Brindlewood Console 已被卸载。', {
          what: 'the notice',
        });
        assert.equal(await c.session.driver.executeScript("return document.querySelector('.update-notice button');"), null, 'nothing to restart');
        await killManager(c);
        await expectNoManager(c, REMOVED);
        assert.equal((await c.env.findWindows({ pid: c.pid })).length, 1, 'the window stays');

        // The same version installed again: its files are the console's own, and a manager starts.
        execFileSync('cp', ['-RL', path.join(bundleDir(), 'Contents/Resources'), path.dirname(c.stamp)]);
        await waitFor(() => managerOf(c.pid), { timeout: START_TIMEOUT, what: 'a manager once reinstalled' });
        await waitFor(async () => (await bridge(c.session, { cmd: 'manager_state' })).state === 'running', { what: 'the manager to run' });
        await waitFor(async () => (await pageText(c.session.driver, '.update-notice')) === null, { what: 'the notice to go' });
      },
    },
  ];

  for (const testCase of cases) {
    it(testCase.name, async () => {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-stamp-e2e-'));
      let c;
      try {
        c = await startUpgradableConsole(work, testCase.options);
        await testCase.run(c);
      } finally {
        await c?.env.cleanup();
        fs.rmSync(work, { recursive: true, force: true });
      }
    });
  }
});
