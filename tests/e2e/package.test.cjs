'use strict';
// The Debian package as a user gets it, without installing it: unpacked into a temporary root
// (dpkg-deb -x) and started through its /usr/bin link. The root's share folder comes first on
// XDG_DATA_DIRS, so the desktop finds the package's icons as it does once the package is installed.
// What is checked: the bundle is found through the link, one manager runs, the window and the tray
// carry the application's identity and icons from the theme, launch at login registers the
// unpacked executable's canonical path, and the tray's quit ends everything.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startEnvironment, waitFor, isRunning, childProcesses, isRuntime, executablePath } = require('./harness.cjs');

const START_TIMEOUT = 60_000; // a web view start on a loaded two-core machine
// The window icon comes in the sizes a desktop shows it at, from the theme as from the executable.
const SHOWN_ICON_SIZES = [16, 24, 32, 48, 64].map((size) => [size, size]);
// The test restyles the theme's icon at one size, as a theme may: the window must show that drawing.
const RESTYLED = { size: 32, colour: '#d0306f', argb: 0xffd0306f };

function packagePath() {
  const file = process.env.BWC_PACKAGE;
  if (!file || !fs.existsSync(file)) throw new Error(`no package at BWC_PACKAGE (${file}): build it with the package-build test`);
  return file;
}

// The keys of the [Desktop Entry] group.
// The keys of the [Desktop Entry] group (the action groups after it are not read).
function desktopEntry(file) {
  const entry = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('[') && line !== '[Desktop Entry]') break;
    const match = line.match(/^([A-Za-z0-9-]+)=(.*)$/);
    if (match) entry[match[1]] = match[2];
  }
  return entry;
}

// Unpacks the package into a fresh folder; gives the folder.
function unpack() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-package-'));
  execFileSync('dpkg-deb', ['-x', packagePath(), root]);
  return root;
}

// Started as a user starts it: the package's own executable refuses to be driven by WebDriver, so
// the window, the tray and the processes are checked from outside.
describe('the unpacked package, started through its command', () => {
  let root;
  let env;
  let app;
  let executable; // the canonical path of the unpacked executable
  let identifier;
  let entry;
  let windowId;

  before(async () => {
    root = unpack();
    const command = path.join(root, 'usr', 'bin', 'brindlewood-console');
    executable = fs.realpathSync(command);
    const [desktopFile] = fs.readdirSync(path.join(root, 'usr', 'share', 'applications'));
    identifier = path.basename(desktopFile, '.desktop');
    entry = desktopEntry(path.join(root, 'usr', 'share', 'applications', desktopFile));
    const share = path.join(root, 'usr', 'share');
    const edge = `${RESTYLED.size}x${RESTYLED.size}`;
    const restyled = path.join(share, 'icons', 'hicolor', edge, 'apps', `${identifier}.png`);
    execFileSync('convert', ['-size', edge, `xc:${RESTYLED.colour}`, `PNG32:${restyled}`]);
    env = await startEnvironment({
      tray: true,
      executable: command,
      env: { XDG_DATA_DIRS: [share, process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':') },
    });
    app = env.launch();
    windowId = await env.waitForWindow({ pid: app.pid, timeout: START_TIMEOUT });
  });
  after(async () => {
    await env?.cleanup();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it('runs one manager from the unpacked bundle, found through the link', async () => {
    const runtime = path.join(path.dirname(executable), 'bwc-node');
    const managers = () => childProcesses(app.pid).filter((p) => p.cmdline[0] === runtime);
    await waitFor(() => managers().length > 0, { timeout: START_TIMEOUT, what: 'the manager to start' });
    const [manager, ...others] = managers();
    assert.deepEqual(others, []);
    assert.equal(manager.ppid, app.pid);
    const script = path.join(path.dirname(executable), '..', 'Resources', 'manager', 'manager.cjs');
    assert.equal(fs.readlinkSync(`/proc/${manager.pid}/fd/0`), fs.realpathSync(script));
  });

  it("gives the window the desktop entry's StartupWMClass and the application icon from the theme", async () => {
    assert.equal(entry.StartupWMClass, 'com.ashgrove.brindlewood-console');
    assert.deepEqual(await env.windowClass(windowId), [entry.StartupWMClass, entry.StartupWMClass]);
    assert.equal(entry.Icon, identifier);
    const icons = await env.windowIcons(windowId);
    assert.deepEqual(icons.map(({ width, height }) => [width, height]), SHOWN_ICON_SIZES);
    const themed = icons.find(({ width }) => width === RESTYLED.size);
    assert.ok(themed.pixels.every((pixel) => pixel === RESTYLED.argb), "the theme's drawing, not the compiled-in one");
  });

  it('shows the symbolic glyph of its state in the tray by name, with the same identifier and menu', async () => {
    const icon = await env.trayProperty('IconName');
    assert.match(icon, new RegExp(`^${identifier}(-unlinked|-stopped|-upgrade)?-symbolic$`));
    assert.ok(fs.existsSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${icon}.svg`)), `${icon} installed`);
    assert.equal(await env.trayProperty('IconThemePath'), '');
    assert.equal(await env.trayProperty('Id'), 'main-tray');
    const [state, ...entries] = (await env.trayMenu()).map(({ label, enabled, visible }) => ({ label, enabled, visible }));
    assert.deepEqual(state, { label: (await env.trayProperty('Title')).replace(/^Brindlewood Console — /, ''), enabled: false, visible: true });
    assert.deepEqual(entries, [
      { label: '关于', enabled: true, visible: true },
      { label: '打开控制面板', enabled: true, visible: true },
      { label: '退出', enabled: true, visible: true },
    ]);
  });

  it('ends on the tray\'s "退出" with no process of it left', async () => {
    const children = childProcesses(app.pid); // the manager, web processes
    assert.ok(children.some((p) => isRuntime(p)), `the manager among ${JSON.stringify(children)}`);
    const processes = [app.pid, ...children.map((p) => p.pid)];
    await env.clickTrayEntry('退出');
    await waitFor(() => processes.every((pid) => !isRunning(pid)), {
      timeout: START_TIMEOUT,
      what: `the console and its processes (${processes}) to end`,
    });
  });
});

// Launch at login is registered through the bridge, which only a driven build opens to a test: the
// driven build, put in the place of the package's executable, registers the path it runs from.
describe('launch at login from the unpacked package', () => {
  let root;
  let env;
  let session;
  let executable;

  before(async () => {
    root = unpack();
    const command = path.join(root, 'usr', 'bin', 'brindlewood-console');
    executable = fs.realpathSync(command);
    fs.copyFileSync(executablePath(), executable);
    env = await startEnvironment({ executable: command });
    session = await env.startSession({ timeout: START_TIMEOUT });
  });
  after(async () => {
    await env?.cleanup();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it("registers the unpacked executable's canonical path, started hidden", async () => {
    const autostart = path.join(env.env.XDG_CONFIG_HOME, 'autostart', 'Brindlewood Console.desktop');
    assert.deepEqual(await session.bridge({ cmd: 'autostart:enable' }), { ok: true, value: null });
    assert.equal(desktopEntry(autostart).Exec, `"${executable}" "--hidden"`);
    assert.deepEqual(await session.bridge({ cmd: 'autostart:disable' }), { ok: true, value: null });
    assert.equal(fs.existsSync(autostart), false);
  });
});
