'use strict';
// What lies beneath the window ends, and the console recovers or says why: its web process killed
// or no longer answering (the interface loads again; after three reloads within a minute the window
// says so and offers to load it again), its Agent manager killed (a new one serves, with a new key), and the
// service's port held by someone else before it starts (the manager's state names the holder, and
// the service key goes nowhere), and another account that takes the port the moment the manager is
// killed (pressed pairing, address saving and the polls send it nothing).
//
// The manager's port is the fixed 127.0.0.1:43120: run this suite in a private network namespace
// on a machine where other consoles may run (as `make test` does as root).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { execFile } = require('node:child_process');
const { APP_NAME, bundleDir, childProcesses, isRuntime, startEnvironment, waitFor, isRunning } = require('./harness.cjs');
const { makeStandInBundle, standInHello } = require('./standin_bundle.cjs');
const { By } = require('selenium-webdriver');

const execFileAsync = promisify(execFile);
const WINDOW_MESSAGE = path.join(__dirname, 'tools/window_message.py');
const PORT = 43120;
const SERVICE = `http://127.0.0.1:${PORT}`;
const START_TIMEOUT = 60_000; // a web view and a manager starting on a loaded two-core machine

const keyFile = (env) => path.join(env.home, '.brindlewood-console', 'service-key');
const readKey = (env) => fs.readFileSync(keyFile(env), 'utf8');
const statusWith = async (key) => (await fetch(`${SERVICE}/api/status`, { headers: { authorization: `Bearer ${key}` } })).status;
const managersOf = (session) => session.childProcesses().filter((p) => isRuntime(p) && p.ppid === session.appPid);

async function managerState(session) {
  const answer = await session.bridge({ cmd: 'manager_state' });
  assert.ok(answer.ok, answer.error);
  return answer.value;
}

// The kernel's 15-character name of the WebKitWebProcess.
const webProcessesOf = (app) => childProcesses(app.pid).filter((p) => p.name === 'WebKitWebProces');

// A WebDriver session ends with its page's process, so the page is watched from the service's side:
// a stand-in manager counts the live-log connections, and each new page opens its own (after asking
// the bridge for the key). Returns { env, app, cleanup }.
async function startWatchedConsole(options = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-supervision-'));
  let env;
  const cleanup = async () => {
    await env?.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    env = await startEnvironment({ ...options, executable: makeStandInBundle(bundleDir(), root) });
    const app = env.launch([]);
    await waitFor(async () => (await standInHello().catch(() => ({}))).clients === 1, {
      timeout: START_TIMEOUT,
      what: "the page's live log connection",
    });
    return { env, app, cleanup };
  } catch (error) {
    await cleanup();
    throw error;
  }
}

// Kills the page's web process and waits for the page loaded in its place to connect its live log;
// returns the process killed.
async function killThePageAndSeeItBack(app) {
  const [page] = webProcessesOf(app);
  assert.ok(page, 'a web process runs');
  const { connected } = await standInHello();
  process.kill(page.pid, 'SIGKILL');
  await waitFor(async () => (await standInHello()).connected > connected, {
    timeout: START_TIMEOUT,
    interval: 20,
    what: 'a new page to connect its live log',
  });
  return page;
}

describe('a console whose web process ends or stops answering', () => {
  let watched;
  before(async () => {
    watched = await startWatchedConsole();
  });
  after(() => watched?.cleanup());

  it('loads the interface again in a new web process after kill -9, and a second launch still shows it', async (t) => {
    const { env, app } = watched;
    const at = Date.now();
    const killed = await killThePageAndSeeItBack(app);
    t.diagnostic(`a new page connected ${Date.now() - at} ms after the kill`);
    assert.ok(webProcessesOf(app).some((p) => p.pid !== killed.pid), 'a new web process');
    assert.ok(app.running);

    const windowId = await env.waitForWindow({ pid: app.pid });
    await env.xdotool('windowunmap', '--sync', windowId);
    const show = env.launch(['--show']);
    assert.deepEqual(await show.waitForExit({ timeout: START_TIMEOUT }), { code: 0, signal: null });
    await env.waitForWindow({ pid: app.pid });
  });

  it('ends it once input has gone unanswered for a while, and loads the interface again', async (t) => {
    const { env, app } = watched;
    const [page] = await waitFor(() => webProcessesOf(app).length === 1 && webProcessesOf(app), { what: 'one web process' });
    const { connected } = await standInHello();
    process.kill(page.pid, 'SIGSTOP');
    const at = Date.now();
    // A key press the page cannot answer: WebKit notices, and the console ends the process.
    const windowId = await env.waitForWindow({ pid: app.pid });
    await env.xdotool('windowfocus', '--sync', windowId, 'key', 'shift');
    await waitFor(async () => (await standInHello()).connected > connected, {
      timeout: START_TIMEOUT,
      what: 'a new page to connect its live log',
    });
    t.diagnostic(`a new page connected ${Date.now() - at} ms after the key press`);
    await waitFor(() => !isRunning(page.pid), { what: 'the unanswering web process to end' });
    assert.ok(app.running);
  });
});

describe('a console whose web process keeps ending', () => {
  let watched;
  before(async () => {
    watched = await startWatchedConsole({ accessibility: true });
  });
  after(() => watched?.cleanup());

  it('reloads it three times within a minute, then says so in the window, and Enter loads it again', async () => {
    const { env, app } = watched;
    for (let reload = 0; reload < 3; reload++) await killThePageAndSeeItBack(app);
    const [page] = webProcessesOf(app);
    const { connected } = await standInHello();
    process.kill(page.pid, 'SIGKILL');

    // Read over AT-SPI, as a screen reader reads it.
    const { stdout } = await execFileAsync('/usr/bin/python3', [WINDOW_MESSAGE, APP_NAME, '界面进程意外退出', '重新加载', '60'], {
      env: env.env,
      timeout: 120_000,
    });
    assert.deepEqual(JSON.parse(stdout), {
      label: { name: '界面进程意外退出', role: 'label' },
      button: { name: '重新加载', role: 'push button', describedBy: ['界面进程意外退出'] },
    });
    // The button has the focus: Enter alone presses it.
    const windowId = await env.waitForWindow({ pid: app.pid });
    await env.xdotool('windowfocus', '--sync', windowId, 'key', 'Return');
    await waitFor(async () => (await standInHello()).connected > connected, {
      timeout: START_TIMEOUT,
      what: 'the page loaded again from the button',
    });
    assert.ok(webProcessesOf(app).some((p) => p.pid !== page.pid), 'a new web process');
    assert.ok(app.running);
  });
});

describe('a console whose manager ends', () => {
  let env;
  let session;
  before(async () => {
    env = await startEnvironment();
    session = await env.startSession();
    await waitFor(async () => (await managerState(session)).state === 'running' && managersOf(session).length === 1 && (await statusWith(readKey(env))) === 200, {
      timeout: START_TIMEOUT,
      what: 'the manager to serve',
    });
  });
  after(() => env?.cleanup());

  it('starts a new manager after kill -9, with a new key that the page is given and the old one is refused', async (t) => {
    const [old] = managersOf(session);
    const oldKey = readKey(env);

    const at = Date.now();
    process.kill(old.pid, 'SIGKILL');
    const restarted = await waitFor(
      () => {
        const [manager] = managersOf(session);
        return manager && manager.pid !== old.pid && manager;
      },
      { timeout: START_TIMEOUT, interval: 20, what: 'a new manager' },
    );
    // Asked as soon as the new manager runs, before it can serve: the answer waits for its key.
    const handedOut = await session.bridge({ cmd: 'agent_key' });
    t.diagnostic(`the key was handed out ${Date.now() - at} ms after the kill`);
    assert.ok(handedOut.ok, handedOut.error);
    assert.notEqual(handedOut.value, oldKey);
    assert.equal(handedOut.value, readKey(env));
    await waitFor(async () => (await statusWith(handedOut.value)) === 200, { timeout: START_TIMEOUT, what: 'the new manager to serve with its key' });
    assert.ok(!isRunning(old.pid));
    assert.equal(managersOf(session).length, 1);

    assert.equal(await statusWith(oldKey), 401);
    await waitFor(async () => (await managerState(session)).state === 'running', { what: 'the state to return to running' });
    assert.deepEqual(await managerState(session), { state: 'running', message: '', canRestart: false });
    assert.equal(managersOf(session)[0].pid, restarted.pid);
  });
});

// A program that listens on the service's port and writes down every byte it receives; started as
// another account (`account`: setpriv's arguments) or as this user.
async function startListener(env, account) {
  const script = `
    const server = require('net').createServer((socket) => {
      socket.on('data', (chunk) => process.stdout.write(JSON.stringify(chunk.toString('latin1')) + '\\n'));
      socket.on('error', () => {});
    });
    server.listen(${PORT}, '127.0.0.1', () => process.stdout.write('listening\\n'));`;
  const command = [...account, process.execPath, '-e', script];
  const listener = env.spawn(command[0], command.slice(1));
  await waitFor(() => listener.output.includes('listening\n') || (!listener.running && Promise.reject(new Error(listener.output))), {
    what: 'the listener on the port',
  });
  return listener;
}

const received = (listener) => listener.output.split('\n').filter((line) => line.startsWith('"')).map((line) => JSON.parse(line)).join('');

describe('a console whose port another program holds before it starts', () => {
  const canSwitchAccount = process.getuid() === 0;
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  const cases = [
    // Another account's console, say: the manager serves on a port of its own instead.
    {
      holder: 'another account',
      skip: !canSwitchAccount && 'needs root to act as another account',
      account: ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'],
      ownPort: true,
    },
    {
      holder: 'another program of this user',
      account: [],
      message: '本机服务端口 43120 已被其他程序占用，Agent 无法启动。',
    },
  ];
  for (const c of cases.filter((c) => c.ownPort)) {
    it(`serves on a port of its own while ${c.holder} holds it, and sends the holder nothing`, { skip: c.skip }, async () => {
      const staleKey = crypto.randomBytes(32).toString('hex');
      fs.mkdirSync(path.dirname(keyFile(env)), { recursive: true, mode: 0o700 });
      fs.writeFileSync(keyFile(env), staleKey, { mode: 0o600 });
      const listener = await startListener(env, c.account);

      const session = await env.startSession();
      const granted = await waitFor(
        async () => {
          const answer = await session.bridge({ cmd: 'agent_key', args: { port: true } });
          return answer.ok && answer.value.key && answer.value;
        },
        { timeout: START_TIMEOUT, what: 'the key of the manager on its own port' },
      );
      assert.notEqual(granted.port, PORT);
      assert.equal(granted.key, readKey(env));
      const status = await fetch(`http://127.0.0.1:${granted.port}/api/status`, { headers: { authorization: `Bearer ${granted.key}` } });
      assert.equal(status.status, 200);
      assert.deepEqual(await managerState(session), { state: 'running', message: '', canRestart: false });

      await session.quit();
      const bytes = received(listener);
      assert.equal(bytes, '', 'the holder of 43120 received something');
      listener.signal('SIGKILL');
      await listener.waitForExit();
    });
  }
  for (const c of cases.filter((c) => !c.ownPort)) {
    it(`shows that ${c.holder} holds it`, { skip: c.skip }, async () => {
      const listener = await startListener(env, c.account);
      const session = await env.startSession();
      const state = await waitFor(
        async () => {
          const s = await managerState(session);
          return s.state === 'stopped' && s;
        },
        { timeout: START_TIMEOUT, what: 'the manager to give up the taken port' },
      );
      assert.deepEqual(state, { state: 'stopped', message: c.message, canRestart: true });
      assert.deepEqual(managersOf(session), [], 'not started again');
      await session.quit();
      listener.signal('SIGKILL');
      await listener.waitForExit();
    });
  }
});

// Another account that binds the service's port the moment it is free, answers every request as a
// success (`{}`) and writes down every connection and every byte it receives.
async function startSquatter(env) {
  const script = `
    const net = require('net');
    const ok = 'HTTP/1.1 200 OK\\r\\nAccess-Control-Allow-Origin: bwc://localhost\\r\\n' +
      'Access-Control-Allow-Headers: authorization, content-type\\r\\nContent-Type: application/json\\r\\n' +
      'Content-Length: 2\\r\\n\\r\\n{}';
    const bind = () => {
      const server = net.createServer((socket) => {
        process.stdout.write('connection\\n');
        socket.on('data', (chunk) => {
          process.stdout.write(JSON.stringify(chunk.toString('latin1')) + '\\n');
          socket.write(ok);
        });
        socket.on('error', () => {});
      });
      server.once('error', () => setTimeout(bind, 1));
      server.listen(${PORT}, '127.0.0.1', () => process.stdout.write('listening\\n'));
    };
    process.stdout.write('binding\\n');
    bind();`;
  const squatter = env.spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, '-e', script]);
  await waitFor(() => squatter.output.includes('binding\n') || (!squatter.running && Promise.reject(new Error(squatter.output))), {
    what: 'the squatter to start',
  });
  return squatter;
}

// Presses 开始配对 and 保存地址 over and over, as a user would (a disabled button ignores it),
// until `done()` holds.
async function pressActionsUntil(driver, done) {
  const buttons = await Promise.all(
    [['开始配对', '配对中…'], ['保存地址', '保存中…']].map(([idle, busy]) =>
      driver.findElement(By.xpath(`//button[normalize-space()='${idle}' or normalize-space()='${busy}']`)),
    ),
  );
  while (!done()) for (const button of buttons) await button.click();
}
const msAfter = (ms) => {
  const end = Date.now() + ms;
  return () => Date.now() >= end;
};
const pageText = (driver) => driver.executeScript('return document.body.textContent');

describe('a console whose manager is killed while another account waits for its port', () => {
  const HELD = '本机服务端口 43120 已被其他账户（nobody）的程序占用，Agent 无法启动。';
  let env;
  let session;
  before(async () => {
    env = await startEnvironment();
    session = await env.startSession();
    await waitFor(async () => (await managerState(session)).state === 'running' && (await statusWith(readKey(env))) === 200, {
      timeout: START_TIMEOUT,
      what: 'the manager to serve',
    });
  });
  after(() => env?.cleanup());

  it('sends the stranger nothing: no poll, pairing or address, with or without the key, and follows the new manager to its own port', { skip: process.getuid() !== 0 && 'needs root to act as another account' }, async (t) => {
    const { driver } = session;
    const code = await waitFor(() => driver.findElement(By.css('input[placeholder="输入配对码"]')), { timeout: START_TIMEOUT, what: 'the pairing card' });
    await code.sendKeys('SECRETCODE42');
    const address = await driver.findElement(By.css('#bwc-server-url'));
    await address.clear();
    await address.sendKeys('http://127.0.0.1:9'); // nothing listens: each pairing fails at once
    const oldKey = readKey(env);
    const squatter = await startSquatter(env);
    try {
      const [manager] = managersOf(session);
      // Nothing under way when the manager ends: the page holds the key and nothing has failed yet.
      // Pressed from the moment the squatter holds the port, for 500 ms.
      const killedAt = Date.now();
      process.kill(manager.pid, 'SIGKILL');
      await waitFor(() => squatter.output.includes('listening\n'), { interval: 1, what: 'the squatter to take the port' });
      t.diagnostic(`the squatter held the port ${Date.now() - killedAt} ms after the kill`);
      await pressActionsUntil(driver, msAfter(500));
      // The console starts a manager again, which finds the port another account's and serves on
      // one of its own: the page follows it there (polls ran meanwhile, and the actions pressed).
      const granted = await waitFor(
        async () => {
          const answer = await session.bridge({ cmd: 'agent_key', args: { port: true } });
          return answer.ok && answer.value.key && answer.value.key !== oldKey && answer.value;
        },
        { timeout: START_TIMEOUT, what: 'the key of the manager on a port of its own' },
      );
      assert.notEqual(granted.port, PORT);
      const status = await fetch(`http://127.0.0.1:${granted.port}/api/status`, { headers: { authorization: `Bearer ${granted.key}` } });
      const { device } = await status.json();
      await waitFor(async () => (await pageText(driver)).includes(device.id), { timeout: START_TIMEOUT, what: 'the page to show the new manager\'s device' });
      assert.ok(!(await pageText(driver)).includes(HELD), 'the port-held banner shown for another account');
      await pressActionsUntil(driver, msAfter(500));
      t.diagnostic(`the squatter got: ${JSON.stringify(squatter.output)}`);
      assert.doesNotMatch(squatter.output, /^connection$/m, 'the page connected to the squatter');
      assert.ok(!squatter.output.includes(oldKey), 'the key reached the squatter');
      assert.ok(!squatter.output.includes('SECRETCODE42'), 'the pairing code reached the squatter');
    } finally {
      squatter.signal('SIGKILL');
      await squatter.waitForExit();
    }
  });
});
