'use strict';
// The shell as a user meets it: the real bundle started as a plain process under Xvfb, its tray
// reached through the stand-in tray host, its window through X11. What is checked: one Agent
// manager per console, hiding instead of quitting, the tray's two entries, the real ends (tray
// quit, signals from the session) with the manager stopped first, a manager killed outright started
// again, no manager left behind when the console dies, and, when something beneath is broken at
// the first start, the window with the cause instead of an end.
//
// The manager's local service has a fixed port (127.0.0.1:43120). So that another console or test
// run on the same machine cannot make this suite's manager give up its port and exit, every console
// here gets a private network namespace with its own loopback, where the machine has the tools.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startEnvironment, waitFor, isRunning, childProcesses, isRuntime, bundleDir } = require('./harness.cjs');

const MANAGER_PORT = 43120;
const COPIED_VARIABLES = ['HOME', 'PATH', 'TMPDIR', 'USER', 'LOGNAME', 'SHELL', 'LANG', 'LC_ALL'];
const START_TIMEOUT = 60_000; // a web view start on a loaded two-core machine
const OPEN = '打开控制面板';
const QUIT = '退出';

const IDENTIFIER = 'com.ashgrove.brindlewood-console';

// Whether the package's icons are installed on this machine (the console then takes them from the
// icon theme).
function installedIcons() {
  const dirs = (process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':');
  return dirs.some((dir) => fs.existsSync(path.join(dir, 'icons', 'hicolor', 'scalable', 'apps', `${IDENTIFIER}-symbolic.svg`)));
}

const hasPrivateNetwork =
  spawnSync('unshare', ['--net', '--', 'ip', 'link', 'set', 'lo', 'up'], { stdio: 'ignore' }).status === 0;

// Starts the console as a plain process; in its own network namespace where possible (the process
// id stays the console's: unshare and sh exec into it).
function launchConsole(env, { executable = env.executable, args = [] } = {}) {
  if (!hasPrivateNetwork) return env.spawn(executable, args);
  return env.spawn('unshare', ['--net', '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', executable, ...args]);
}

// Starts the console in a private network namespace where another program already holds the
// manager's port, as a leftover manager would.
function launchConsoleWithPortTaken(env) {
  const fifo = path.join(env.root, `port-taken-${Date.now()}`);
  const holder = `require('net').createServer().listen(${MANAGER_PORT}, '127.0.0.1', () => require('fs').writeFileSync(process.argv[1], 'ready\\n'))`;
  const script = 'ip link set lo up && mkfifo "$1" && { "$2" -e "$3" "$1" & } && read ready < "$1" && exec "$0"';
  return env.spawn('unshare', ['--net', '--', 'sh', '-c', script, env.executable, fifo, process.execPath, holder]);
}

// Runs a start-up wait; if it fails, says what the console had to say and whether it still runs.
async function duringStartOf(consoleProcess, wait) {
  try {
    return await wait;
  } catch (error) {
    const state = consoleProcess.running ? 'still running' : `ended: ${JSON.stringify(consoleProcess.exitStatus)}`;
    error.message += `\nconsole ${consoleProcess.pid} ${state}; its output:\n${consoleProcess.output}`;
    throw error;
  }
}

function managerHome(env) {
  return path.join(env.home, '.brindlewood-console');
}

// Live runtime processes below the console (the manager, and whatever it starts itself).
function runtimeProcesses(consolePid) {
  return childProcesses(consolePid).filter((p) => path.basename(p.cmdline[0] || '') === 'bwc-node');
}

function processGone(pid) {
  return !fs.existsSync(`/proc/${pid}`);
}

// True when some socket of the process's network namespace listens on 127.0.0.1:<port>.
function listensOnLoopback(pid, port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const table = fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1);
  return table.some((line) => {
    const fields = line.trim().split(/\s+/);
    return fields[1] === local && fields[3] === '0A'; // 0A: LISTEN
  });
}

function environmentOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
}

// What the process's descriptors refer to (files, sockets, pipes), without the null device.
function descriptorTargets(pid) {
  return fs
    .readdirSync(`/proc/${pid}/fd`)
    .map((fd) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return null; // closed meanwhile
      }
    })
    .filter((target) => target && target !== '/dev/null' && !target.startsWith('anon_inode:'));
}

// Waits until the console has started its manager and the manager serves its port; returns the
// manager's process entry.
async function waitForManager(consolePid) {
  return waitFor(
    () => {
      const [manager] = runtimeProcesses(consolePid).filter((p) => p.ppid === consolePid);
      return manager && listensOnLoopback(manager.pid, MANAGER_PORT) ? manager : null;
    },
    { timeout: START_TIMEOUT, what: `the manager of the console ${consolePid} to serve port ${MANAGER_PORT}` },
  );
}

// Resolves with the console's exit status and whether its manager was already gone then, checked
// in the same turn as the exit is seen. A manager that outlived the console would be orphaned; the
// container's PID 1 does not collect orphans, so it would stay visible here even after it ended.
async function exitWithManager(consoleProcess, managerPid) {
  const status = await consoleProcess.waitForExit({ timeout: START_TIMEOUT });
  return { ...status, managerGone: processGone(managerPid) };
}

function x11Tool(env, file, args) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env: env.env }, (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

async function skipsTaskbar(env, windowId) {
  return (await x11Tool(env, 'xprop', ['-id', windowId, '_NET_WM_STATE'])).includes('_NET_WM_STATE_SKIP_TASKBAR');
}

// Whether the window asks the window manager to show it minimized when it maps (WM_HINTS).
async function startsIconic(env, windowId) {
  return (await x11Tool(env, 'xprop', ['-id', windowId, 'WM_HINTS'])).includes('Initial state is Iconic');
}

// "IsViewable", "IsUnMapped" or "IsUnviewable"; fails when the window no longer exists.
async function mapState(env, windowId) {
  return (await x11Tool(env, 'xwininfo', ['-id', windowId])).match(/Map State: (\w+)/)[1];
}

// GTK reads the keyboard through XInput 2, which ignores key events sent to a window
// (`xdotool key --window`): focus the window and type through XTEST, as a keyboard would.
function pressKeys(env, windowId, keys) {
  return env.xdotool('windowfocus', windowId, 'key', keys);
}

// Hidden: the window still exists but is withdrawn (unmapped), so no task bar can list it. (A
// task-bar hint set on a withdrawn window is only published when it is mapped again; window
// managers drop _NET_WM_STATE from withdrawn windows anyway.)
async function waitForHidden(env, windowId) {
  await waitFor(async () => (await mapState(env, windowId)) === 'IsUnMapped', { what: 'the window to be hidden' });
}

// The window with the keyboard focus, or null (no window: the pointer's window gets the keys).
async function focusedWindow(env) {
  try {
    return (await env.xdotool('getwindowfocus')).trim();
  } catch {
    return null;
  }
}

// Shown: mapped again, back in the task bar (no skip-taskbar hint published with the map) and
// focused (while it was hidden the focus went back to the root window).
async function waitForShown(env, consolePid, windowId) {
  await waitFor(async () => (await env.findWindows({ pid: consolePid })).includes(windowId), { what: 'the window to be shown' });
  assert.equal(await skipsTaskbar(env, windowId), false, 'the shown window skips the task bar');
  await waitFor(async () => (await focusedWindow(env)) === windowId, { what: 'the shown window to have the focus' });
}

describe('a running console', () => {
  let env;
  let app;
  let windowId;
  let manager;

  before(async () => {
    env = await startEnvironment({ tray: true, env: { HTTPS_PROXY: 'http://127.0.0.1:9', LC_ALL: 'C.UTF-8' } });
    app = launchConsole(env);
    windowId = await duringStartOf(app, env.waitForWindow({ pid: app.pid, timeout: START_TIMEOUT }));
    manager = await duringStartOf(app, waitForManager(app.pid));
    await duringStartOf(app, env.waitForTrayItem({ timeout: START_TIMEOUT }));
  });
  after(() => env?.cleanup());

  it('runs exactly one manager: the runtime reading its script from standard input, in the manager home', () => {
    assert.deepEqual(runtimeProcesses(app.pid).map((p) => p.pid), [manager.pid]);
    assert.equal(manager.ppid, app.pid);
    assert.deepEqual(manager.cmdline, [path.join(path.dirname(env.executable), 'bwc-node'), '--input-type=commonjs']);
    assert.equal(fs.readlinkSync(`/proc/${manager.pid}/cwd`), fs.realpathSync(managerHome(env)));
    assert.equal(
      fs.readlinkSync(`/proc/${manager.pid}/fd/0`),
      fs.realpathSync(path.join(bundleDir(), 'Contents', 'Resources', 'manager', 'manager.cjs')),
    );
  });

  it("passes the manager only its own environment and none of the console's descriptors", () => {
    const resources = fs.realpathSync(path.join(bundleDir(), 'Contents', 'Resources'));
    assert.deepEqual(environmentOf(manager.pid), [
      `PWD=${managerHome(env)}`,
      ...COPIED_VARIABLES.filter((name) => env.env[name] !== undefined).map((name) => `${name}=${env.env[name]}`),
      `BWC_AGENT_DIR=${resources}/agent`,
      `BWC_AGENT_ENTRY=${resources}/agent/agent.cjs`,
      `BWC_HOSTWRIGHT_ENTRY=${resources}/agent/node_modules/@quillbeck/hostwright/dist/index.js`,
      `BWC_CONSOLE_VERSION=${fs.readFileSync(path.join(resources, 'version'), 'utf8').trim()}`,
      `BWC_HOME=${managerHome(env)}`,
    ]);
    const consoleDescriptors = new Set(descriptorTargets(app.pid));
    assert.deepEqual(descriptorTargets(manager.pid).filter((target) => consoleDescriptors.has(target)), []);
  });

  it(`offers the tray entries "关于", "${OPEN}" and "${QUIT}", all enabled, below a disabled line with the state`, async () => {
    const entries = await env.trayMenu();
    const title = await env.trayProperty('Title');
    assert.deepEqual(
      entries.map(({ label, type, enabled, visible, depth }) => ({ label, type, enabled, visible, depth })),
      [
        { label: title.replace(/^Brindlewood Console — /, ''), type: 'standard', enabled: false, visible: true, depth: 1 },
        { label: '关于', type: 'standard', enabled: true, visible: true, depth: 1 },
        { label: OPEN, type: 'standard', enabled: true, visible: true, depth: 1 },
        { label: QUIT, type: 'standard', enabled: true, visible: true, depth: 1 },
      ],
    );
    assert.match(title, /^Brindlewood Console — ./);
    const ids = entries.map((e) => e.id);
    assert.ok(ids.every(Number.isInteger) && new Set(ids).size === 4, `distinct entry ids: ${ids}`);
  });

  it(`names its window for the desktop entry: both parts of WM_CLASS are "${IDENTIFIER}"`, async () => {
    assert.deepEqual(await env.windowClass(windowId), [IDENTIFIER, IDENTIFIER]);
  });

  it("shows the compiled-in window icon, and the bundle's own tray icons, when no icon theme has them", { skip: installedIcons() && 'the package is installed here' }, async () => {
    assert.deepEqual(await env.windowIconSizes(windowId), [16, 24, 32, 48, 64].map((size) => [size, size]));
    const icon = await env.trayProperty('IconName');
    assert.match(icon, new RegExp(`^${IDENTIFIER}(-unlinked|-stopped|-upgrade)?-symbolic$`));
    const folder = await env.trayProperty('IconThemePath');
    assert.equal(folder, fs.realpathSync(path.join(path.dirname(path.dirname(env.executable)), 'Resources', 'icons', 'tray')));
    assert.ok(fs.existsSync(path.join(folder, `${icon}.svg`)));
  });

  // Each way of hiding, each way of coming back; the console and its one manager live on.
  const hideAndShow = [
    { hide: 'ctrl+w', show: `the tray's "${OPEN}"`, bringBack: () => env.clickTrayEntry(OPEN) },
    {
      hide: 'ctrl+q',
      show: 'a second launch, which ends with status 0',
      bringBack: async () => {
        const second = env.launch();
        assert.deepEqual(await second.waitForExit({ timeout: START_TIMEOUT }), { code: 0, signal: null });
      },
    },
  ];
  for (const { hide, show, bringBack } of hideAndShow) {
    it(`hides the window on ${hide}, keeping the console and its manager; ${show} shows it again`, async () => {
      assert.deepEqual(await env.findWindows({ pid: app.pid }), [windowId]);
      assert.equal(await skipsTaskbar(env, windowId), false);

      await pressKeys(env, windowId, hide);
      await waitForHidden(env, windowId);
      assert.notEqual(await focusedWindow(env), windowId);
      assert.ok(isRunning(app.pid), 'the console runs on');
      assert.deepEqual(runtimeProcesses(app.pid).map((p) => p.pid), [manager.pid]);

      await bringBack();
      await waitForShown(env, app.pid, windowId);
      assert.ok(isRunning(app.pid), 'the console runs on');
      assert.deepEqual(runtimeProcesses(app.pid).map((p) => p.pid), [manager.pid]);
    });
  }

  it('shows its window at once for a second launch whose launcher tokens are far too long', async () => {
    await pressKeys(env, windowId, 'ctrl+w');
    await waitForHidden(env, windowId);
    const huge = 'x'.repeat(60_000); // dropped: the instance message stays within its limit
    const second = env.launch(['--show'], { env: { DESKTOP_STARTUP_ID: huge, XDG_ACTIVATION_TOKEN: huge } });
    assert.deepEqual(await second.waitForExit({ timeout: START_TIMEOUT }), { code: 0, signal: null });
    await waitFor(async () => (await mapState(env, windowId)) === 'IsViewable', { timeout: 1_000, what: 'the window within 1 s' });
  });

  it("ends a launcher's startup notification when a second launch hands over to it", async () => {
    const watch = env.spawn(process.env.BWC_STARTUP_WATCH || path.resolve(__dirname, '../../build/tests/e2e/bwc-test-startup-watch'));
    await waitFor(() => watch.output.startsWith('ready\n'), { what: 'the startup notification watch' });
    const id = `bwc-e2e-${process.pid}_TIME0`;
    const second = env.launch([], { env: { DESKTOP_STARTUP_ID: id } });
    assert.deepEqual(await second.waitForExit({ timeout: START_TIMEOUT }), { code: 0, signal: null });
    const removed = [`remove: ID=${id}`, `remove: ID="${id}"`]; // a value may be quoted
    await waitFor(() => watch.output.split('\n').some((line) => removed.includes(line)), {
      what: `"${removed[0]}" in ${JSON.stringify(watch.output)}`,
    });
    assert.deepEqual(await env.findWindows({ pid: app.pid }), [windowId]);
  });

  it(`ends with status 0 on the tray's "${QUIT}", its manager ended first`, async () => {
    const ending = exitWithManager(app, manager.pid);
    await env.clickTrayEntry(QUIT);
    assert.deepEqual(await ending, { code: 0, signal: null, managerGone: true });
  });
});

describe('a console that the session ends', () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  // Each way the session or the user ends the console for real, outside its window and tray.
  const ends = [
    ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => ({ how: signal, end: (app) => app.signal(signal) })),
    {
      how: '"brindlewood-console --quit", run with no display',
      end: async () => {
        const quit = env.launch(['--quit'], { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
        assert.deepEqual(await quit.waitForExit(), { code: 0, signal: null });
        assert.equal(quit.output, '');
      },
    },
  ];
  for (const { how, end } of ends) {
    it(`ends with status 0 on ${how}, its manager ended first`, async () => {
      const app = launchConsole(env);
      const manager = await duringStartOf(app, waitForManager(app.pid));
      const ending = exitWithManager(app, manager.pid);
      await end(app);
      assert.deepEqual(await ending, { code: 0, signal: null, managerGone: true });
    });
  }

  // A manager that cannot serve its port ends with a cause of its own: it is collected then, not
  // left a zombie until the console ends; it is not started again (the cause would stay), and the
  // console still ends normally.
  it('collects a manager that cannot serve its port and ends by itself', { skip: !hasPrivateNetwork && 'needs a private network namespace' }, async () => {
    const app = launchConsoleWithPortTaken(env);
    const managers = () => childProcesses(app.pid, { includeZombies: true }).filter((p) => isRuntime(p));
    // Seen while it starts (a runtime takes far longer to start than this look), then gone.
    await waitFor(() => managers().length > 0, { timeout: START_TIMEOUT, interval: 5, what: 'the manager to start' });
    await waitFor(() => managers().length === 0, { timeout: START_TIMEOUT, what: 'the manager to end and be collected' });
    await duringStartOf(app, env.waitForWindow({ pid: app.pid, timeout: START_TIMEOUT }));
    assert.ok(isRunning(app.pid));
    const ending = app.waitForExit({ timeout: START_TIMEOUT });
    app.signal('SIGTERM');
    assert.deepEqual(await ending, { code: 0, signal: null });
  });

  it('collects a manager killed outright (kill -9), starts a new one, and still ends normally with it', async () => {
    const app = launchConsole(env);
    const manager = await waitForManager(app.pid);
    process.kill(manager.pid, 'SIGKILL');
    await waitFor(() => processGone(manager.pid), { what: `the killed manager ${manager.pid} to be collected, not left a zombie` });
    const restarted = await waitFor(
      () => {
        const [next] = runtimeProcesses(app.pid).filter((p) => p.ppid === app.pid && p.pid !== manager.pid);
        return next && listensOnLoopback(next.pid, MANAGER_PORT) && next;
      },
      { timeout: START_TIMEOUT, what: 'a new manager serving the port' },
    );
    assert.deepEqual(runtimeProcesses(app.pid).map((p) => p.pid), [restarted.pid]);
    const ending = exitWithManager(app, restarted.pid);
    app.signal('SIGTERM');
    assert.deepEqual(await ending, { code: 0, signal: null, managerGone: true });
  });

  it('leaves no manager behind when it is killed outright', async () => {
    const app = launchConsole(env);
    const manager = await waitForManager(app.pid);
    app.signal('SIGKILL');
    assert.equal((await app.waitForExit()).signal, 'SIGKILL');
    await waitFor(() => !isRunning(manager.pid), { what: `the orphaned manager ${manager.pid} to end` });
  });
});

describe('a console on a desktop without a tray host', () => {
  let env;
  let app;
  let windowId;
  let watch;
  before(async () => {
    // The watcher is there (a panel that has not started its tray yet), but no host shows icons.
    env = await startEnvironment({ tray: 'no-host' });
    watch = env.spawn(process.env.BWC_STARTUP_WATCH || path.resolve(__dirname, '../../build/tests/e2e/bwc-test-startup-watch'));
    await waitFor(() => watch.output.startsWith('ready\n'), { what: 'the root window watch' });
    app = launchConsole(env);
    windowId = await duringStartOf(app, env.waitForWindow({ pid: app.pid, timeout: START_TIMEOUT }));
    await duringStartOf(app, waitForManager(app.pid));
    await duringStartOf(app, env.waitForTrayItem({ timeout: START_TIMEOUT }));
  });
  after(() => env?.cleanup());

  const iconifyRequests = () => watch.output.split('\n').filter((line) => line === `iconify: ${windowId}`).length;

  // Presses the keys; resolves with what became of the window: 'minimized' (a request to minimize
  // it went to the window manager) or 'hidden' (withdrawn).
  async function closeWith(keys) {
    const before = iconifyRequests();
    await pressKeys(env, windowId, keys);
    return waitFor(
      async () => {
        if (iconifyRequests() > before) return 'minimized';
        return (await mapState(env, windowId)) === 'IsUnMapped' && 'hidden';
      },
      { what: `the window to be minimized or hidden after ${keys}` },
    );
  }

  it('minimizes on close and on Ctrl+Q, the window staying mapped and in the task bar', async () => {
    for (const keys of ['ctrl+w', 'ctrl+q']) {
      assert.equal(await closeWith(keys), 'minimized', keys);
      assert.equal(await mapState(env, windowId), 'IsViewable', keys);
      assert.equal(await skipsTaskbar(env, windowId), false, keys);
      assert.ok(isRunning(app.pid));
    }
  });

  it('hides on close again once a tray host appears, and the tray brings it back', async () => {
    await env.registerTrayHost();
    // The console learns of the host from the bus; until then a close still minimizes.
    await waitFor(async () => (await closeWith('ctrl+w')) === 'hidden', { what: 'a close to hide the window' });
    await env.clickTrayEntry(OPEN);
    await waitForShown(env, app.pid, windowId);
  });

  it('lists a hidden window again, minimized, when the tray host leaves', async () => {
    assert.equal(await closeWith('ctrl+w'), 'hidden');
    await env.unregisterTrayHost();
    // Mapped again (no window manager here to keep it iconic), asking to start minimized.
    await waitFor(async () => (await mapState(env, windowId)) === 'IsViewable', { what: 'the hidden window to come back' });
    assert.equal(await startsIconic(env, windowId), true, 'minimized');
    assert.equal(await skipsTaskbar(env, windowId), false, 'listed in the task bar');
    // Without a host, a close minimizes again.
    assert.equal(await closeWith('ctrl+w'), 'minimized');
  });

  it(`still ends on "brindlewood-console --quit", with its manager`, async () => {
    const manager = runtimeProcesses(app.pid)[0];
    const ending = exitWithManager(app, manager.pid);
    const quit = env.launch(['--quit']);
    assert.deepEqual(await quit.waitForExit(), { code: 0, signal: null });
    assert.deepEqual(await ending, { code: 0, signal: null, managerGone: true });
  });
});

// As launch at login starts it: the window waits in the tray, the Agent runs as ever, and every way
// to show the window works.
describe('a console started with --hidden, on a desktop with a tray', () => {
  let env;
  let app;
  before(async () => {
    env = await startEnvironment({ tray: true });
    app = launchConsole(env, { args: ['--hidden'] });
    await duringStartOf(app, waitForManager(app.pid));
    await duringStartOf(app, env.waitForTrayItem({ timeout: START_TIMEOUT }));
  });
  after(() => env?.cleanup());

  it('shows no window, and a second --hidden launch leaves it so, until --show shows it', async () => {
    assert.deepEqual(await env.findWindows({ pid: app.pid }), []);
    assert.deepEqual(await env.launch(['--hidden']).waitForExit(), { code: 0, signal: null });
    assert.deepEqual(await env.findWindows({ pid: app.pid }), []);
    assert.deepEqual(await env.launch(['--show']).waitForExit(), { code: 0, signal: null });
    const [windowId] = await waitFor(async () => {
      const ids = await env.findWindows({ pid: app.pid });
      return ids.length && ids;
    }, { what: 'the window to be shown' });
    await waitForShown(env, app.pid, windowId);
    await pressKeys(env, windowId, 'ctrl+w');
    await waitForHidden(env, windowId);
    await env.clickTrayEntry(OPEN);
    await waitForShown(env, app.pid, windowId);
  });
});

// Without a tray nothing could bring a hidden window back: a hidden start lists it minimized.
for (const [desktop, tray] of [['a watcher but no tray host', 'no-host'], ['no tray watcher at all', false]]) {
  describe(`a console started with --hidden, on a desktop with ${desktop}`, () => {
    let env;
    let app;
    before(async () => {
      env = await startEnvironment({ tray });
      app = launchConsole(env, { args: ['--hidden'] });
    });
    after(() => env?.cleanup());

    it('shows its window minimized and in the task bar, with the Agent running', async () => {
      const windowId = await duringStartOf(app, env.waitForWindow({ pid: app.pid, timeout: START_TIMEOUT }));
      assert.equal(await startsIconic(env, windowId), true, 'minimized');
      assert.equal(await skipsTaskbar(env, windowId), false, 'listed in the task bar');
      await duringStartOf(app, waitForManager(app.pid));
    });
  });
}

describe('the command line, with no display at all', () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  const noDisplay = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
  const run = async (args) => {
    const command = env.launch(args, { env: noDisplay });
    const { code, signal } = await command.waitForExit();
    return { code, signal, output: command.output };
  };

  it('answers --help with its usage and --version with the version, status 0', async () => {
    const help = await run(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.output, /^Usage: brindlewood-console /);
    for (const option of ['--show', '--quit', '--help', '--version']) assert.ok(help.output.includes(option), option);
    assert.deepEqual(await run(['--version']), { code: 0, signal: null, output: 'Brindlewood Console 0.1.5\n' });
  });

  it('refuses an unknown option on standard error with status 2', async () => {
    const command = env.launch(['--frobnicate'], { env: noDisplay, stdio: ['ignore', 'ignore', 'pipe'] });
    assert.deepEqual(await command.waitForExit(), { code: 2, signal: null });
    assert.equal(command.output, "brindlewood-console: unknown option '--frobnicate'\nTry 'brindlewood-console --help' for more information.\n");
  });

  it('answers --quit with status 0 when no console runs, starting nothing', async () => {
    const before = new Set(fs.readdirSync(env.home));
    assert.deepEqual(await run(['--quit']), { code: 0, signal: null, output: '' });
    assert.deepEqual(new Set(fs.readdirSync(env.home)), before, 'no manager home, no state');
    assert.deepEqual(fs.readdirSync(env.env.XDG_RUNTIME_DIR).filter((name) => name.startsWith('com.')), []);
  });
});

// Nothing beneath ends the console: at the first start a manager that cannot start, or a runtime
// folder too full for the tray icon, leaves the window and the console running, with the cause on
// the page. One copy of the bundle per case, broken as the case says.
describe('a first start with something beneath broken', () => {
  const NOT_FOUND = 'Agent 管理器无法启动：No such file or directory (os error 2)';
  const canMount = process.getuid() === 0 && spawnSync('unshare', ['--mount', '--', 'true']).status === 0;
  const cases = [
    { name: 'the manager script missing', remove: 'Resources/manager/manager.cjs', banner: NOT_FOUND, manager: 'stopped' },
    { name: 'the runtime missing', remove: 'MacOS/bwc-node', banner: NOT_FOUND, manager: 'stopped' },
    {
      name: 'the runtime not executable',
      chmod: 'MacOS/bwc-node',
      banner: 'Agent 管理器无法启动：Permission denied (os error 13)',
      manager: 'stopped',
    },
    {
      // A real full folder: a small tmpfs, filled, in a mount namespace of the console's own.
      name: 'the runtime folder full',
      skip: !canMount && 'needs root and mount namespaces for a full tmpfs',
      fullRuntime: true,
      // Without the bundle's own tray icons, the compiled-in image is written there.
      remove: 'Resources/icons/tray',
      banner: /^无法显示托盘图标：cannot write the tray icon: .*No space left on device/,
      manager: 'running',
    },
    {
      // A file where the console's folder in the runtime folder belongs: no instance lock, no icon.
      name: 'the runtime folder taken by a file',
      blockRuntime: true,
      banner: /^无法确保只运行一个 Brindlewood Console：the instance folder .* is not a private folder of this user$/,
      manager: 'running',
    },
  ];
  for (const c of cases) {
    it(`${c.name}: the window shows why, and the console runs on`, { skip: c.skip }, async () => {
      const work = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'bwc-first-start-'));
      let env;
      try {
        const copy = path.join(work, 'Brindlewood Console.app');
        // Links followed: the driven bundle's resources are a link to the application's.
        execFileSync('cp', ['-R', '-L', '-p', bundleDir(), copy]);
        if (c.remove) fs.rmSync(path.join(copy, 'Contents', c.remove), { recursive: true });
        if (c.chmod) fs.chmodSync(path.join(copy, 'Contents', c.chmod), 0o644);
        let executable = path.join(copy, 'Contents', 'MacOS', 'brindlewood-console');
        if (c.fullRuntime) executable = fullRuntimeLauncher(work, executable);
        env = await startEnvironment({ executable });
        if (c.blockRuntime) fs.writeFileSync(path.join(env.env.XDG_RUNTIME_DIR, IDENTIFIER), '');
        const session = await env.startSession();
        await env.waitForWindow({ pid: session.appPid, timeout: START_TIMEOUT });
        const says = (line) => (typeof c.banner === 'string' ? line === c.banner : c.banner.test(line));
        const shown = () => session.driver.executeScript("return [...document.querySelectorAll('.service-banner-message')].map((p) => p.textContent);");
        const lines = await waitFor(async () => {
          const found = await shown();
          return found.some(says) && found;
        }, { timeout: START_TIMEOUT, what: `the banner saying ${c.banner}` });
        const state = await session.bridge({ cmd: 'manager_state' });
        assert.ok(state.ok, state.error);
        if (c.manager === 'stopped') {
          assert.deepEqual(state.value, { state: 'stopped', message: c.banner, canRestart: true });
          assert.deepEqual(childProcesses(session.appPid).filter(isRuntime), [], 'no manager');
        } else {
          await waitFor(() => childProcesses(session.appPid).some(isRuntime), { timeout: START_TIMEOUT, what: 'the manager' });
        }
        assert.ok(isRunning(session.appPid));
        assert.equal((await env.findWindows({ pid: session.appPid })).length, 1);
      } finally {
        await env?.cleanup();
        fs.rmSync(work, { recursive: true, force: true });
      }
    });
  }
});

// A launcher that starts `executable` with its runtime folder a full tmpfs, in a mount namespace of
// its own; the console's argv[0] stays the launcher's path, by which the harness finds it.
function fullRuntimeLauncher(work, executable) {
  const folder = path.join(work, 'full-runtime');
  fs.mkdirSync(folder, { mode: 0o700 });
  const launcher = path.join(work, 'launch-with-full-runtime');
  const fill = `mount -t tmpfs -o size=16k,mode=0700 tmpfs '${folder}' && { head -c 1048576 /dev/zero > '${folder}/filler' 2>/dev/null; true; }`;
  fs.writeFileSync(
    launcher,
    `#!/bin/bash\nexec unshare --mount -- bash -c "${fill} && XDG_RUNTIME_DIR='${folder}' exec -a '$0' '${executable}' \\"\\$@\\"" "$0" "$@"\n`,
    { mode: 0o755 },
  );
  return launcher;
}
