'use strict';
// Starts the built application in a sealed-off environment and drives it: its own Xvfb display, a
// private D-Bus session bus, temporary HOME and XDG folders, WebKitWebDriver on a free port, an
// optional stand-in tray host. cleanup() ends every process the environment started, also after a
// failed test. See README.md for the interface.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const APP_NAME = 'brindlewood-console';
const APP_TITLE = 'Brindlewood Console';
const DEFAULT_TIMEOUT = 30_000;

// The driven build: the application with --automation, which WebDriver needs (the application's
// own bundle, the one packaged, refuses it).
function bundleDir() {
  return process.env.BWC_BUNDLE_DIR || path.resolve(__dirname, '../../build/driven/Brindlewood Console.app');
}

function executablePath() {
  return path.join(bundleDir(), 'Contents', 'MacOS', APP_NAME);
}

function trayHostPath() {
  return process.env.BWC_TRAY_HOST || path.resolve(__dirname, '../../build/tests/e2e/bwc-test-tray-host');
}

// Polls `condition` until it returns a truthy value (which is returned). Errors thrown by the
// condition count as "not yet"; the last one is reported on timeout.
async function waitFor(condition, { timeout = DEFAULT_TIMEOUT, interval = 50, what = 'a condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${cause}`);
    }
    await delay(interval);
  }
}

// ---- Processes ---------------------------------------------------------------------------------

// One line of /proc/<pid>/stat: the name sits in parentheses and may itself hold spaces.
function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return { pid, name: text.slice(text.indexOf('(') + 1, close), state: fields[0], ppid: Number(fields[1]), pgid: Number(fields[2]) };
  } catch {
    return null; // gone meanwhile
  }
}

function allProcesses() {
  return fs
    .readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map((entry) => readStat(Number(entry)))
    .filter(Boolean);
}

function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// Live (not zombie) descendants of `pid`, nearest first: {pid, ppid, pgid, name, state, cmdline}.
// `name` is the kernel's 15-character process name, e.g. "WebKitWebProces".
function childProcesses(pid, { includeZombies = false } = {}) {
  const table = allProcesses();
  const found = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of table) {
      if (p.ppid !== parent) continue;
      queue.push(p.pid);
      if (includeZombies || p.state !== 'Z') found.push({ ...p, cmdline: commandLine(p.pid) });
    }
  }
  return found;
}

// True for a process of the bundled Node.js runtime (the manager, the Agent): by its executable
// while it runs; a zombie has no command line left, only its name, which Node.js 25 and later set
// to that of their main thread.
function isRuntime(p) {
  if (p.cmdline.length) return path.basename(p.cmdline[0]) === 'bwc-node';
  return p.name === 'bwc-node' || p.name === 'node-MainThread';
}

// True while the process exists and is not a zombie (PID 1 here does not reap orphans).
function isRunning(pid) {
  const stat = readStat(pid);
  return Boolean(stat) && stat.state !== 'Z';
}

function hasMarker(pid, markers) {
  try {
    return fs
      .readFileSync(`/proc/${pid}/environ`, 'latin1')
      .split('\0')
      .some((entry) => markers.includes(entry));
  } catch {
    return false;
  }
}

function killQuietly(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

// A process started by the environment, in its own process group.
class Started {
  constructor(child, label) {
    this.child = child;
    this.pid = child.pid;
    this.label = label;
    this.output = '';
    this.exitStatus = null;
    const collect = (chunk) => {
      this.output += chunk.toString();
    };
    child.stdout?.on('data', collect);
    child.stderr?.on('data', collect);
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.exitStatus = { code, signal };
        resolve(this.exitStatus);
      });
      child.on('error', (error) => {
        this.exitStatus = { code: null, signal: null, error };
        resolve(this.exitStatus);
      });
    });
  }

  get running() {
    return this.exitStatus === null && isRunning(this.pid);
  }

  // Resolves with {code, signal} when the process ends; rejects after `timeout` ms.
  async waitForExit({ timeout = DEFAULT_TIMEOUT } = {}) {
    let timer;
    const expired = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`${this.label} (pid ${this.pid}) did not exit within ${timeout} ms; output:\n${this.output}`)),
        timeout,
      );
    });
    try {
      return await Promise.race([this.exited, expired]);
    } finally {
      clearTimeout(timer);
    }
  }

  // Sends a signal to the process alone (not its group).
  signal(name = 'SIGTERM') {
    killQuietly(this.pid, name);
  }
}

// Reads the first line a child writes to the given stream (used with -displayfd, --print-address).
function firstLine(stream, label, timeout = DEFAULT_TIMEOUT) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${label} did not report within ${timeout} ms`)), timeout);
    stream.on('data', (chunk) => {
      text += chunk.toString();
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`${label} ended before reporting`));
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function run(file, args, env) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env, timeout: DEFAULT_TIMEOUT }, (error, stdout, stderr) => {
      if (error) {
        error.stdout = stdout;
        error.stderr = stderr;
        reject(error);
      } else resolve(stdout);
    });
  });
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Every marked process still alive, found through its environment. Synchronous so that it also
// works from the process 'exit' handler.
function killMarked(markers) {
  let found = 0;
  for (const p of allProcesses()) {
    if (p.pid === process.pid || p.state === 'Z' || !hasMarker(p.pid, markers)) continue;
    killQuietly(p.pid, 'SIGKILL');
    found += 1;
  }
  return found;
}

const liveEnvironments = new Set();
process.on('exit', () => {
  for (const environment of liveEnvironments) killMarked(environment.markers);
});

// ---- The environment ---------------------------------------------------------------------------

class Environment {
  constructor(root, home, ownsHome, executable, launcher = []) {
    this.root = root;
    this.home = home;
    this.ownsHome = ownsHome;
    this.marker = `BWC_E2E_RUN=${root}`;
    // The Agent manager gets an emptied environment without the marker, but keeps this HOME: it
    // must be gone too before the next environment starts one on the same port.
    this.markers = [this.marker, `HOME=${home}`];
    this.started = [];
    this.trayItems = [];
    this.display = null;
    this.env = null;
    this.executable = executable || executablePath();
    this.launcher = launcher; // put before every program started: another account (setpriv)
  }

  // Starts any program in this environment (own process group, output collected).
  spawn(file, args = [], { stdio, env } = {}) {
    const [program, ...rest] = [...this.launcher, file, ...args];
    const child = spawn(program, rest, {
      env: { ...this.env, ...env },
      cwd: this.home,
      detached: true, // own process group, killed as a whole by cleanup()
      stdio: stdio || ['ignore', 'pipe', 'pipe'],
    });
    const started = new Started(child, path.basename(file));
    this.started.push(started);
    return started;
  }

  // The application as a plain process (no WebDriver): for second launches and signals.
  launch(args = [], options = {}) {
    return this.spawn(this.executable, args, options);
  }

  // Starts WebKitWebDriver, which starts the application with `--automation` (plus `args`), and
  // opens a WebDriver session on its main web view.
  async startSession({ args = [], timeout = DEFAULT_TIMEOUT } = {}) {
    const { Builder, Capabilities } = require('selenium-webdriver');
    const port = await freePort();
    const driverProcess = this.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1']);
    const server = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${server}/status`)).ok, { timeout, what: 'WebKitWebDriver to listen' });
    const capabilities = new Capabilities();
    capabilities.setBrowserName(APP_NAME); // must equal the application info the app reports
    capabilities.set('webkitgtk:browserOptions', { binary: this.executable, args: ['--automation', ...args] });
    const driver = await new Builder()
      .disableEnvironmentOverrides()
      .usingServer(server)
      .withCapabilities(capabilities)
      .build();
    const app = await waitFor(
      () => childProcesses(driverProcess.pid).find((p) => p.cmdline[0] === this.executable),
      { timeout, what: 'the application process' },
    );
    return new Session(this, driver, driverProcess, app.pid);
  }

  // ---- Windows (X11 through xdotool) ----

  xdotool(...args) {
    return run('xdotool', args, this.env);
  }

  // Ids of the visible windows with exactly this title (optionally of one process).
  async findWindows({ title = APP_TITLE, pid } = {}) {
    const args = ['search', '--all', '--onlyvisible']; // --all: every condition, not any one
    if (pid) args.push('--pid', String(pid));
    args.push('--name', `^${escapeRegExp(title)}$`);
    // xdotool's search dies of an X error (status 1 as for "nothing found", but with the error on
    // stderr) when any window on the display goes away while it walks the tree: search again.
    for (let attempt = 1; ; attempt += 1) {
      try {
        return (await this.xdotool(...args)).split('\n').filter(Boolean);
      } catch (error) {
        const xError = /X Error/.test(error.stderr ?? '');
        if (error.code === 1 && !xError) return []; // xdotool: nothing found
        if (!xError || attempt === 20) throw error;
      }
    }
  }

  async waitForWindow({ title = APP_TITLE, pid, timeout } = {}) {
    const ids = await waitFor(async () => {
      const found = await this.findWindows({ title, pid });
      return found.length ? found : null;
    }, { timeout, what: `a window titled "${title}"` });
    return ids[0];
  }

  async windowGeometry(id) {
    const text = await this.xdotool('getwindowgeometry', '--shell', id);
    const value = (key) => Number(text.match(new RegExp(`^${key}=(-?\\d+)`, 'm'))[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
  }

  // Asks the X server to resize the window, as a user dragging its edge would.
  async resizeWindow(id, width, height) {
    await this.xdotool('windowsize', id, String(width), String(height));
  }

  // The two parts of the window's WM_CLASS: [instance, class].
  async windowClass(id) {
    const text = await run('xprop', ['-id', id, 'WM_CLASS'], this.env);
    return [...text.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  }

  // The window's icons (_NET_WM_ICON): [{width, height, pixels}], each pixel 0xAARRGGBB; [] without.
  async windowIcons(id) {
    const text = await run('xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'], this.env);
    const equals = text.indexOf('=');
    if (equals < 0) return [];
    const values = text.slice(equals + 1).split(',').map(Number);
    const icons = [];
    for (let i = 0; i + 1 < values.length; i += 2 + values[i] * values[i + 1]) {
      const [width, height] = [values[i], values[i + 1]];
      icons.push({ width, height, pixels: values.slice(i + 2, i + 2 + width * height) });
    }
    return icons;
  }

  // The sizes of the window's icons, as [[width, height], ...]; [] without icons.
  async windowIconSizes(id) {
    return (await this.windowIcons(id)).map(({ width, height }) => [width, height]);
  }

  // ---- Tray (needs startEnvironment({tray: true})) ----

  // A property of the tray icon's StatusNotifierItem, e.g. 'IconName' or 'IconThemePath' (a
  // string property is returned as the string, anything else as gdbus prints it).
  async trayProperty(property, item) {
    const { name, path: itemPath } = item || (await this.waitForTrayItem());
    const text = await run(
      'gdbus',
      ['call', '--session', '--dest', name, '--object-path', itemPath, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', property],
      this.env,
    );
    const string = text.trim().match(/^\(<'(.*)'>,\)$/s);
    return string ? string[1] : text.trim();
  }

  // Waits for the application's tray icon to register; returns {name, path}.
  async waitForTrayItem({ timeout } = {}) {
    if (!this.trayHost) throw new Error('the environment has no tray host: startEnvironment({ tray: true })');
    return waitFor(() => this.trayItems[this.trayItems.length - 1], { timeout, what: 'a tray icon to register' });
  }

  // The tray menu's entries: [{id, label, type, enabled, visible, depth}] (separators included).
  async trayMenu(item) {
    const { name, path: itemPath } = item || (await this.waitForTrayItem());
    const text = await run(trayHostPath(), ['menu', name, itemPath], this.env);
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  // Activates a tray menu entry given by its label (as shown) or its numeric dbusmenu id.
  async clickTrayEntry(labelOrId, item) {
    const target = item || (await this.waitForTrayItem());
    let id = labelOrId;
    if (typeof labelOrId === 'string') {
      const entry = (await this.trayMenu(target)).find((e) => e.label.replace(/_/g, '') === labelOrId);
      if (!entry) throw new Error(`no tray menu entry "${labelOrId}"`);
      id = entry.id;
    }
    await run(trayHostPath(), ['click', target.name, target.path, String(id)], this.env);
  }

  // Starts the stand-in StatusNotifierWatcher; with `host: false` it reports no tray host until
  // registerTrayHost() (a panel that starts later).
  async startTrayHost({ host = true } = {}) {
    const watcher = this.spawn(trayHostPath(), host ? ['watch'] : ['watch', '--no-host']);
    this.trayHost = watcher;
    let buffered = '';
    await new Promise((resolve, reject) => {
      watcher.child.stdout.on('data', (chunk) => {
        buffered += chunk.toString();
        let end;
        while ((end = buffered.indexOf('\n')) >= 0) {
          const line = buffered.slice(0, end).split(' ');
          buffered = buffered.slice(end + 1);
          if (line[0] === 'ready') resolve();
          if (line[0] === 'item') this.trayItems.push({ name: line[1], path: line[2] });
        }
      });
      watcher.exited.then(() => reject(new Error(`the tray host ended: ${watcher.output}`)));
    });
  }

  // Registers a tray host with the stand-in watcher.
  async registerTrayHost() {
    await run(trayHostPath(), ['host'], this.env);
  }

  // The tray host leaves the stand-in watcher (the desktop's panel ended).
  async unregisterTrayHost() {
    await run(trayHostPath(), ['unhost'], this.env);
  }

  // ---- Ending ----

  // Ends every process this environment started (whole process groups, then anything still
  // carrying the environment's marker, e.g. web processes whose parent died), then removes the
  // temporary folders (a HOME passed in by the caller is kept).
  async cleanup() {
    // First politely (Xvfb and dbus-daemon remove their sockets and lock files), newest first,
    // then by force whatever is left.
    const groups = [...this.started].reverse();
    for (const started of groups) killQuietly(-started.pid, 'SIGTERM');
    await waitFor(() => groups.every((s) => !s.running), { timeout: 3_000, interval: 20, what: 'a polite end' }).catch(() => {});
    for (const started of groups) {
      for (const child of childProcesses(started.pid)) killQuietly(child.pid, 'SIGKILL');
      killQuietly(-started.pid, 'SIGKILL');
    }
    await waitFor(() => killMarked(this.markers) === 0, { timeout: 10_000, interval: 20, what: 'the processes to end' });
    liveEnvironments.delete(this);
    fs.rmSync(this.root, { recursive: true, force: true });
    if (this.ownsHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

class Session {
  constructor(environment, driver, driverProcess, appPid) {
    this.environment = environment;
    this.driver = driver; // a selenium-webdriver WebDriver
    this.driverProcess = driverProcess;
    this.appPid = appPid;
    (environment.sessions ||= []).push(this);
  }

  // Calls the command bridge from the page and waits for the answer:
  // {ok: true, value} or {ok: false, error} (the error as the text the page sees).
  bridge(message) {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.bwc.postMessage(arguments[0]).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
      text,
    );
  }

  // Live child processes of the application (web and network processes).
  childProcesses() {
    return childProcesses(this.appPid);
  }

  // Ends the session; the application closes its view and exits. Resolves when it is gone.
  async quit({ timeout } = {}) {
    this.environment.sessions = this.environment.sessions.filter((s) => s !== this);
    await this.driver.quit();
    await waitFor(() => !isRunning(this.appPid), { timeout, what: `the application (pid ${this.appPid}) to exit` });
  }
}

// weston's headless backend, its socket in the environment's runtime folder.
async function startCompositor(environment, runtimeDir) {
  const socket = 'bwc-wayland-0';
  environment.compositorLog = path.join(environment.root, 'weston.log');
  const weston = environment.spawn('weston', [
    '--backend=headless-backend.so',
    `--socket=${socket}`,
    '--width=1280',
    '--height=900',
    '--idle-time=0',
    '--logger-scopes=log,proto',
    `--log=${environment.compositorLog}`,
  ]);
  await waitFor(() => fs.existsSync(path.join(runtimeDir, socket)) || weston.exitStatus, { what: 'weston to listen' });
  if (weston.exitStatus) throw new Error(`weston ended: ${weston.output}`);
  environment.env.WAYLAND_DISPLAY = socket;
}

async function startAccessibilityBus(environment) {
  environment.spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately']);
  const enable = ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method',
    'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', '<true>'];
  await waitFor(() => run('gdbus', enable, environment.env).then(() => true, () => false), {
    what: 'the accessibility bus',
  });
}

// Creates the environment: temporary folders, Xvfb on a free display, a private session bus and,
// with `tray: true`, the stand-in tray host. Options:
//   home     use this HOME (kept on cleanup) instead of a new temporary one
//   tray     start the stand-in StatusNotifierWatcher so the tray exports its menu ('no-host': one
//            that reports no tray host until registerTrayHost())
//   wayland  a headless Wayland compositor (weston) instead of Xvfb: the application runs on
//            GDK's Wayland backend with no X display at all; `env.compositorLog` is weston's log,
//            with the protocol messages of every client
//   screen   Xvfb screen, default '1920x1200x24'
//   accessibility  the accessibility bus, switched on as a screen reader's session has it: the
//            application's window can be read and used over AT-SPI
//   env      extra environment variables for every process started
//   executable  the application to start, default the one in BWC_BUNDLE_DIR
//   account  {name, uid, gid, launcher}: every program runs as that account (launcher: setpriv's
//            command), which owns the environment's folders; a caller's `home` must be its already
async function startEnvironment({ home, tray = false, wayland = false, screen = '1920x1200x24', accessibility = false, env = {}, executable, account } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-e2e-'));
  const ownsHome = !home;
  const homeDir = home || path.join(root, 'home');
  const runtimeDir = path.join(root, 'runtime');
  fs.mkdirSync(homeDir, { recursive: true, mode: 0o700 });
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  if (account) for (const dir of [root, runtimeDir, ...(ownsHome ? [homeDir] : [])]) fs.chownSync(dir, account.uid, account.gid);
  const environment = new Environment(root, homeDir, ownsHome, executable, account?.launcher);
  liveEnvironments.add(environment);

  const base = { ...process.env };
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'WEBKIT_INSPECTOR_SERVER', 'SELENIUM_REMOTE_URL']) delete base[key];
  environment.env = {
    ...base,
    HOME: homeDir,
    XDG_CACHE_HOME: path.join(homeDir, '.cache'),
    XDG_DATA_HOME: path.join(homeDir, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(homeDir, '.config'),
    XDG_RUNTIME_DIR: runtimeDir,
    GDK_BACKEND: wayland ? 'wayland' : 'x11',
    NO_AT_BRIDGE: accessibility ? '0' : '1', // only where asked for: the bus starts helpers of its own
    GSETTINGS_BACKEND: 'memory', // no dconf service activated on the private bus
    BWC_E2E_RUN: root, // marks every process started here, see cleanup()
    ...(account ? { USER: account.name, LOGNAME: account.name } : {}),
    ...env,
  };

  try {
    if (wayland) {
      await startCompositor(environment, runtimeDir);
    } else {
      const xvfb = environment.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      });
      environment.display = `:${await firstLine(xvfb.child.stdio[3], 'Xvfb')}`;
      environment.env.DISPLAY = environment.display;
    }

    const bus = environment.spawn(
      'dbus-daemon',
      ['--session', '--nofork', '--nopidfile', `--address=unix:dir=${runtimeDir}`, '--print-address=3'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
    );
    environment.env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.child.stdio[3], 'dbus-daemon');

    if (tray) await environment.startTrayHost({ host: tray !== 'no-host' });
    if (accessibility) await startAccessibilityBus(environment);
  } catch (error) {
    await environment.cleanup();
    throw error;
  }
  return environment;
}

module.exports = {
  APP_NAME,
  APP_TITLE,
  bundleDir,
  executablePath,
  startEnvironment,
  waitFor,
  childProcesses,
  isRuntime,
  isRunning,
  freePort,
};
