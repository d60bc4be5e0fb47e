'use strict';
// The console on the desktop: what its tray says of the state (icon, title, the menu's first
// line, over the StatusNotifierItem interface), the desktop notifications it raises against a real
// notification server on the test's own session bus (python3-dbusmock's notification_daemon
// template), and a manager that stops answering (SIGSTOP) ended, restarted and its cause told.
//
// The device is paired with the development server (agent/devserver), so that the Agent runs and
// links. The manager's port is the fixed 127.0.0.1:43120: run this suite in a private network
// namespace (as `make test` does as root).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { execFile } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { childProcesses, isRuntime, isRunning, startEnvironment, waitFor } = require('./harness.cjs');
const { createDevServer } = require('../../agent/devserver/server.js');
const { extensionZip } = require('../../agent/test/helpers.js');
const { startNotificationServer } = require('./notification_server.cjs');

const SERVICE = 'http://127.0.0.1:43120';
const IDENTIFIER = 'com.ashgrove.brindlewood-console';
const execFileAsync = promisify(execFile);
const START_TIMEOUT = 60_000; // a web view and a manager starting on a loaded two-core machine
// The minute between two notifications of a kind, shortened for the test; longer than the 10 s
// between two looks while hidden, so that a repeat seen at the next look waits its turn.
const GAP_MS = 12_000;

describe('the console on the desktop', () => {
  let env;
  let session;
  let devServer;
  let windowId;
  // The driven bundle's resources are a link to the application's; the console names them as they are.
  const resources = () => fs.realpathSync(path.join(path.dirname(path.dirname(env.executable)), 'Resources'));

  const key = () => fs.readFileSync(path.join(env.home, '.brindlewood-console', 'service-key'), 'utf8');
  const request = async (method, urlPath, { body, headers = {} } = {}) => {
    const answer = await fetch(`${SERVICE}${urlPath}`, {
      method,
      body,
      headers: { authorization: `Bearer ${key()}`, ...headers },
      signal: AbortSignal.timeout(3000),
    });
    return { status: answer.status, json: await answer.json() };
  };
  const health = async () => (await request('GET', '/api/health')).json;
  const managers = () => session.childProcesses().filter((p) => isRuntime(p) && p.ppid === session.appPid);
  const agentOf = (manager) => childProcesses(manager.pid).find((p) => p.ppid === manager.pid);

  let server;
  const shown = () => server.shown();
  const invoke = (id, action) => server.invoke(id, action);
  // Waits for the n-th Notify call (counting from 1) and gives it.
  const nthNotification = (n, what) =>
    waitFor(async () => (await shown())[n - 1], { timeout: START_TIMEOUT, what });

  const trayTitle = () => env.trayProperty('Title');
  const trayShows = (words, what) =>
    waitFor(async () => (await trayTitle()) === `Brindlewood Console — ${words}`, { timeout: START_TIMEOUT, what });

  const install = async (id, version) => {
    const zip = extensionZip({ id, version });
    const sha = crypto.createHash('sha256').update(zip).digest('hex');
    const answer = await request('POST', '/api/extensions/package/install', {
      body: zip,
      headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha },
    });
    assert.equal(answer.status, 200, JSON.stringify(answer.json));
  };

  const hide = async () => {
    await env.xdotool('windowfocus', windowId, 'key', 'ctrl+w');
    await waitFor(async () => (await env.findWindows({ pid: session.appPid })).length === 0, { what: 'the window hidden' });
  };

  before(async () => {
    env = await startEnvironment({ tray: true, env: { BWC_TEST_NOTIFICATION_GAP_MS: String(GAP_MS) } });
    server = await startNotificationServer(env);
    devServer = createDevServer({ port: 0 });
    devServer.port = await devServer.listen();
    session = await env.startSession();
    windowId = await env.waitForWindow({ pid: session.appPid, timeout: START_TIMEOUT });
    await waitFor(async () => (await health()).agentState, { timeout: START_TIMEOUT, what: 'the manager serving' });
  });
  after(async () => {
    await session?.quit().catch(() => {});
    await devServer?.close();
    await env?.cleanup();
  });

  it('shows an unpaired device in the tray: the icon, the title and the menu\'s disabled first line', async () => {
    await trayShows('未配对', 'the tray to say the device is not paired');
    assert.equal(await env.trayProperty('IconName'), `${IDENTIFIER}-unlinked-symbolic`);
    const folder = await env.trayProperty('IconThemePath');
    assert.equal(folder, path.join(resources(), 'icons', 'tray'));
    for (const variant of ['', '-unlinked', '-stopped', '-upgrade'])
      assert.ok(fs.existsSync(path.join(folder, `${IDENTIFIER}${variant}-symbolic.svg`)), variant);
    const menu = (await env.trayMenu()).map(({ label, enabled, visible }) => ({ label, enabled, visible }));
    assert.deepEqual(menu, [
      { label: '未配对', enabled: false, visible: true },
      { label: '关于', enabled: true, visible: true },
      { label: '打开控制面板', enabled: true, visible: true },
      { label: '退出', enabled: true, visible: true },
    ]);
  });

  it('says "已连接" with the plain icon once paired and linked', async () => {
    const { code } = await (await fetch(`http://127.0.0.1:${devServer.port}/api/pairing-codes`, { method: 'POST' })).json();
    const paired = await request('POST', '/api/pair', {
      body: JSON.stringify({ serverUrl: `http://127.0.0.1:${devServer.port}`, code }),
      headers: { 'content-type': 'application/json' },
    });
    assert.equal(paired.status, 200, JSON.stringify(paired.json));
    await trayShows('已连接', 'the tray to say the device is linked');
    assert.equal(await env.trayProperty('IconName'), `${IDENTIFIER}-symbolic`);
    assert.equal((await env.trayMenu())[0].label, '已连接');
  });

  it('tells nothing while the window is shown and focused', async () => {
    await env.xdotool('windowfocus', '--sync', windowId);
    await install('seen-while-focused', '1.0.0');
    // The stop is asked for (no news of its own), and the tray shows it from a later health answer
    // than the one that brought the installation's news.
    assert.equal((await request('POST', '/api/agent/stop')).status, 200);
    await trayShows('Agent 已停止', 'the tray to show the stopped Agent');
    assert.equal((await env.trayProperty('IconName')), `${IDENTIFIER}-stopped-symbolic`);
    assert.deepEqual(await shown(), []);
    assert.equal((await request('POST', '/api/agent/start')).status, 200);
    await trayShows('已连接', 'the Agent linked again');
  });

  it('raises one notification per event, with its text, once the window is hidden', async () => {
    await hide();
    await install('hello-tools', '1.0.0');
    const installed = await nthNotification(1, 'the installation told');
    assert.deepEqual(
      { appName: installed.appName, summary: installed.summary, body: installed.body, replacesId: installed.replacesId },
      { appName: 'Brindlewood Console', summary: '扩展已安装，等待信任', body: '已安装扩展 hello-tools v1.0.0', replacesId: 0 },
    );
    assert.deepEqual(installed.actions, ['default', '打开控制面板']);
    assert.equal(installed.hints['desktop-entry'], IDENTIFIER);

    const [manager] = managers();
    const agent = agentOf(manager);
    assert.ok(agent, 'the Agent runs under the manager');
    process.kill(agent.pid, 'SIGKILL');
    const ended = await nthNotification(2, "the Agent's end told");
    assert.deepEqual([ended.summary, ended.body, ended.replacesId], ['Agent 已停止', 'Agent 意外退出（信号 SIGKILL）', 0]);
  });

  it('replaces the one shown by a repeat, rather than stacking another; one within the minute waits its turn', async () => {
    const first = (await shown()).find((n) => n.summary === '扩展已安装，等待信任');
    const before = (await shown()).length;
    await install('hello-tools', '1.1.0');
    const repeat = await nthNotification(before + 1, 'the repeat told');
    await install('hello-tools', '1.2.0');
    const third = await nthNotification(before + 2, 'the third installation told');
    assert.deepEqual(
      [repeat, third].map((n) => [n.replacesId, n.body]),
      [
        [first.id, '已安装扩展 hello-tools v1.1.0'],
        [first.id, '已安装扩展 hello-tools v1.2.0'],
      ],
    );
  });

  it('shows the window when a notification is activated, and on a middle click on the icon', async () => {
    const [latest] = (await shown()).slice(-1);
    await invoke(latest.id, 'default');
    await env.waitForWindow({ pid: session.appPid });

    await hide();
    const { name, path: item } = await env.waitForTrayItem();
    await execFileAsync('gdbus', ['call', '--session', '--dest', name, '--object-path', item, '--method', 'org.kde.StatusNotifierItem.XAyatanaSecondaryActivate', '0'], { env: env.env });
    await env.waitForWindow({ pid: session.appPid });
  });

  it('is silenced by the "桌面通知" switch, which is stored with the settings', async () => {
    const settings = path.join(env.env.XDG_CONFIG_HOME, IDENTIFIER, 'settings.ini');
    const toggle = await waitFor(() => session.driver.findElement(By.css('[aria-label="切换桌面通知"]')), { what: 'the switch' });
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await toggle.click();
    await waitFor(async () => (await toggle.getAttribute('aria-checked')) === 'false', { what: 'the switch off' });
    assert.match(fs.readFileSync(settings, 'utf8'), /^\[Desktop\]\nnotifications=false$/m);

    // The window shown but another one focused: the console looks, and would tell.
    const other = env.spawn('xmessage', ['-title', 'other window', 'other']);
    const otherId = await env.waitForWindow({ title: 'other window' });
    await env.xdotool('windowfocus', '--sync', otherId);
    const before = (await shown()).length;
    await install('quiet', '1.0.0');
    assert.equal((await request('POST', '/api/agent/stop')).status, 200);
    await trayShows('Agent 已停止', 'the tray to show the stopped Agent');
    assert.equal((await shown()).length, before, 'nothing while switched off');

    // Switched on again: what happened meanwhile is no news, what happens now is.
    assert.ok((await session.bridge({ cmd: 'notifications:enable' })).ok);
    assert.match(fs.readFileSync(settings, 'utf8'), /^notifications=true$/m);
    assert.equal((await request('POST', '/api/agent/start')).status, 200);
    await trayShows('已连接', 'the Agent linked again');
    await install('loud', '1.0.0');
    const told = await nthNotification(before + 1, 'an installation told once switched on');
    assert.equal(told.body, '已安装扩展 loud v1.0.0');
    other.signal('SIGTERM');
  });

  it('tells of a link lost for 30 s, and of the link back', async () => {
    await hide();
    const before = (await shown()).length;
    const state = devServer.state;
    await devServer.close();
    await trayShows('未连接到服务器', 'the tray to say the link is lost');
    assert.equal(await env.trayProperty('IconName'), `${IDENTIFIER}-unlinked-symbolic`);
    const lost = await nthNotification(before + 1, 'the lost link told');
    assert.deepEqual([lost.summary, lost.body], ['与服务器的连接已断开', '已断开超过 30 秒，Agent 正在重新连接']);
    devServer = createDevServer({ port: devServer.port, state });
    devServer.port = await devServer.listen();
    const back = await nthNotification(before + 2, 'the link back told');
    assert.deepEqual([back.summary, back.body, back.replacesId], ['已重新连接到服务器', 'Agent 与服务器的连接已恢复', lost.id]);
    await trayShows('已连接', 'the tray to say linked again');
  });

  it('ends a manager that stops answering (SIGSTOP), tells why, and a new one serves', async (t) => {
    const [manager] = managers();
    const before = (await shown()).length;
    process.kill(manager.pid, 'SIGSTOP');
    const at = Date.now();
    const told = await nthNotification(before + 1, 'the hang told');
    t.diagnostic(`told ${Date.now() - at} ms after SIGSTOP`);
    assert.deepEqual([told.summary, told.body], ['Agent 管理器意外退出', 'Agent 管理器无响应，正在重新启动…']);
    await waitFor(() => !isRunning(manager.pid), { what: 'the stopped manager ended' });
    const [next] = await waitFor(() => managers().length === 1 && managers()[0].pid !== manager.pid && managers(), {
      timeout: START_TIMEOUT,
      what: 'a new manager',
    });
    await waitFor(async () => (await health()).agentState === 'running', { timeout: START_TIMEOUT, what: 'the new manager serving' });
    assert.ok(isRunning(next.pid));
    const state = await session.bridge({ cmd: 'manager_state' });
    assert.deepEqual(state.value, { state: 'running', message: '', canRestart: false });
  });
});
