'use strict';
// The built Debian package, checked as a package without installing it: what it holds (the bundle
// as built, the command, the desktop files), what it depends on, whether the desktop's and
// AppStream's validators and lintian accept it, and whether apt can resolve it from this machine's
// package lists. The machine's dpkg database is never read or written.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const PACKAGE = process.env.BWC_PACKAGE;
const BUNDLE = process.env.BWC_BUNDLE_DIR;
const VERSION = process.env.BWC_VERSION;
const IDENTIFIER = 'com.ashgrove.brindlewood-console';
const APP_DIR = 'usr/lib/brindlewood-console/Brindlewood Console.app';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

// Runs a tool; returns {status, output} with standard output and error together.
function runTool(file, args) {
  const result = spawnSync(file, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (result.error) throw result.error;
  return { status: result.status, output: `${result.stdout}${result.stderr}` };
}

// Every file below `dir`, as paths relative to it.
function filesBelow(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((f) => !fs.statSync(path.join(dir, f)).isDirectory());
}

// The package names in a Depends or Provides field, without their versions.
function packageNames(field) {
  return field.split(',').map((d) => d.trim().split(/\s/)[0]).filter(Boolean);
}

// apt on a private, empty dpkg status: it answers from the machine's package lists alone, the same
// whether or not this package (or any other) happens to be installed here, and touches nothing.
let privateStatus;
function privateApt(tool, args) {
  privateStatus ??= path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-package-status-')), 'status');
  fs.writeFileSync(privateStatus, '');
  return runTool(tool, ['-o', `Dir::State::status=${privateStatus}`, '-o', 'Debug::NoLocking=1', ...args]);
}

// The names that the archive's candidate of a package provides; none for a name it lacks.
function providedBy(name) {
  const { status, output } = privateApt('apt-cache', ['show', '--no-all-versions', name]);
  const field = status === 0 ? /^Provides: (.*)$/m.exec(output) : null;
  return field ? packageNames(field[1]) : [];
}

// What `appstreamcli validate --no-net --strict` reports, as "tag hint" lines. The component's id
// keeps its hyphen, which AppStream discourages: the id names the user's folders and the window's
// class, and changing it would leave the data of every installation behind. A validator older than
// AppStream 0.16.3 (Debian 12's) does not know <developer id=…>, which later ones require instead
// of <developer_name>.
function strictValidationIssues(file) {
  const { status, output } = runTool('appstreamcli', ['validate', '--no-net', '--strict', '--format', 'yaml', '--override=cid-contains-hyphen=pedantic', file]);
  if (status === 0) return [];
  const validator = output.match(/^Validator: (\d+)\.(\d+)\.(\d+)/m).slice(1).map(Number);
  const knowsDeveloper = validator[0] > 0 || validator[1] > 16 || (validator[1] === 16 && validator[2] >= 3);
  return [...output.matchAll(/^- tag: (\S+)\n(?: {2}.*\n)*? {2}hint: (.*)$/gm)]
    .map(([, tag, hint]) => `${tag} ${hint}`)
    .filter((issue) => knowsDeveloper || issue !== 'unknown-tag developer');
}

function pngSize(file) {
  const header = fs.readFileSync(file).subarray(0, 24);
  assert.equal(header.toString('latin1', 1, 4), 'PNG', `${file} is a PNG`);
  return [header.readUInt32BE(16), header.readUInt32BE(20)];
}

describe('the Debian package', () => {
  let root;
  before(() => {
    assert.ok(PACKAGE && fs.existsSync(PACKAGE), `no package at BWC_PACKAGE (${PACKAGE})`);
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-package-check-'));
    execFileSync('dpkg-deb', ['-x', PACKAGE, root]);
  });
  after(() => {
    if (root) fs.rmSync(root, { recursive: true, force: true });
    if (privateStatus) fs.rmSync(path.dirname(privateStatus), { recursive: true, force: true });
  });

  it('is named after the package, its version and architecture', () => {
    const field = (name) => execFileSync('dpkg-deb', ['-f', PACKAGE, name], { encoding: 'utf8' }).trim();
    const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
    assert.equal(field('Package'), 'brindlewood-console');
    assert.equal(field('Version'), VERSION);
    assert.equal(path.basename(PACKAGE), `brindlewood-console_${VERSION}_${arch}.deb`);
  });

  it('holds the bundle as built, at the same places', () => {
    const installed = path.join(root, APP_DIR);
    assert.deepEqual(filesBelow(installed).sort(), filesBelow(BUNDLE).sort());
    // Resources unchanged; the two executables are the built ones without their debug symbols.
    for (const file of filesBelow(path.join(BUNDLE, 'Contents', 'Resources'))) {
      const built = fs.readFileSync(path.join(BUNDLE, 'Contents', 'Resources', file));
      assert.ok(built.equals(fs.readFileSync(path.join(installed, 'Contents', 'Resources', file))), file);
    }
    for (const name of ['brindlewood-console', 'bwc-node']) {
      const mode = fs.statSync(path.join(installed, 'Contents', 'MacOS', name)).mode;
      assert.equal(mode & 0o777, 0o755, name);
    }
  });

  it('links /usr/bin/brindlewood-console relatively to the executable in the bundle', () => {
    const link = path.join(root, 'usr/bin/brindlewood-console');
    assert.equal(fs.readlinkSync(link), `../lib/brindlewood-console/Brindlewood Console.app/Contents/MacOS/brindlewood-console`);
    assert.equal(fs.realpathSync(link), fs.realpathSync(path.join(root, APP_DIR, 'Contents/MacOS/brindlewood-console')));
  });

  it('refuses --automation, by which WebDriver would take its window, as any unknown option', () => {
    const command = path.join(root, 'usr/bin/brindlewood-console');
    const refused = runTool(command, ['--automation']);
    assert.deepEqual(refused, {
      status: 2,
      output: "brindlewood-console: unknown option '--automation'\nTry 'brindlewood-console --help' for more information.\n",
    });
    assert.doesNotMatch(runTool(command, ['--help']).output, /automation/);
  });

  it('holds the application icon at every size, as SVG, and the symbolic tray glyph', () => {
    for (const size of ICON_SIZES) {
      assert.deepEqual(pngSize(path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png`)), [size, size]);
    }
    for (const name of [IDENTIFIER, `${IDENTIFIER}-symbolic`]) {
      const svg = fs.readFileSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${name}.svg`), 'utf8');
      assert.match(svg, /^<svg [^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/, name);
    }
    // A panel recolours a symbolic icon by its fills: no part of the glyph may be a stroke.
    const glyph = fs.readFileSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${IDENTIFIER}-symbolic.svg`), 'utf8');
    assert.doesNotMatch(glyph, /stroke/);
  });

  it('holds a desktop entry that desktop-file-validate accepts and that names what the package holds', () => {
    const file = path.join(root, `usr/share/applications/${IDENTIFIER}.desktop`);
    const { status, output } = runTool('desktop-file-validate', [file]);
    assert.equal(status, 0, output);
    assert.equal(output, '', 'no hints either');
    // Its groups: the entry itself, then one per action, each as {key: value}.
    const groups = {};
    let group;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
      if (/^\[.*\]$/.test(line)) groups[(group = line.slice(1, -1))] = {};
      else if (line.includes('=')) groups[group][line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
    }
    const entry = groups['Desktop Entry'];
    for (const key of ['Name', 'GenericName', 'Comment', 'Categories', 'Keywords']) assert.ok(entry[key], key);
    assert.equal(entry.Name, 'Brindlewood Console');
    assert.equal(entry.Exec, 'brindlewood-console');
    assert.ok(fs.existsSync(path.join(root, 'usr/bin', entry.Exec)));
    assert.equal(entry.Icon, IDENTIFIER);
    assert.equal(entry.StartupNotify, 'true');
    // The window's class and its Wayland application id are the identifier, the entry's name.
    assert.equal(entry.StartupWMClass, IDENTIFIER);
    // Notifications: the desktop lists the console among those that send them.
    assert.equal(entry['X-GNOME-UsesNotifications'], 'true');
    // English, with the Chinese of every translatable text beside it (po/zh_CN.po).
    assert.equal(entry['Name[zh_CN]'], 'Brindlewood 控制台');
    assert.equal(entry['Comment[zh_CN]'], '在这台电脑上启动、查看和控制 Brindlewood Agent');
    for (const key of ['GenericName', 'Keywords']) assert.ok(entry[`${key}[zh_CN]`], key);
    // The tray menu's two entries, also offered by the launcher.
    assert.equal(entry.Actions, 'show;quit;');
    assert.deepEqual(groups['Desktop Action show'], {
      'Name[zh_CN]': '打开控制面板',
      Name: 'Open Control Panel',
      Exec: 'brindlewood-console --show',
    });
    assert.deepEqual(groups['Desktop Action quit'], { 'Name[zh_CN]': '退出', Name: 'Quit', Exec: 'brindlewood-console --quit' });
  });

  it('holds AppStream metadata that appstreamcli accepts strictly, with every release of the change log', () => {
    const file = path.join(root, `usr/share/metainfo/${IDENTIFIER}.metainfo.xml`);
    assert.deepEqual(strictValidationIssues(file), []);
    const xml = fs.readFileSync(file, 'utf8');
    assert.match(xml, new RegExp(`<id>${IDENTIFIER}</id>`));
    assert.match(xml, new RegExp(`<launchable type="desktop-id">${IDENTIFIER}.desktop</launchable>`));
    for (const part of ['<summary>', '<description>', '<url type="homepage">https://', '<url type="bugtracker">https://', '<content_rating', '<developer id="example.ashgrove">']) {
      assert.ok(xml.includes(part), part);
    }
    assert.doesNotMatch(xml, /developer_name/);
    // Both themes, each captioned in English and Chinese.
    const screenshots = [...xml.matchAll(/<screenshot[ >][\s\S]*?<\/screenshot>/g)].map(([text]) => text);
    assert.deepEqual(screenshots.map((text) => text.match(/screenshots\/(ui-dashboard[\w-]*)\.png/)[1]), ['ui-dashboard', 'ui-dashboard-light']);
    for (const text of screenshots) {
      assert.match(text, /<caption>[^<]+<\/caption>/);
      // gettext 0.21 (Debian 12) names the language zh_CN, 0.23 (Debian 13) zh-Hans-CN.
      assert.match(text, /<caption xml:lang="(zh_CN|zh-Hans-CN)">[^<]+<\/caption>/);
    }
    // The releases are the change log's entries, newest first, each with its date and first item.
    const changelog = execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -xOf - ./usr/share/doc/brindlewood-console/changelog.gz | gunzip', 'sh', PACKAGE], { encoding: 'utf8' });
    const entries = [...changelog.matchAll(/^brindlewood-console \(([^)]+)\)[^]*?\n {2}\* ([^]*?)\n(?: {2}\*|\n)[^]*?\n -- .*? {2}\w{3}, (\d+ \w{3} \d{4})/gm)].map((m) => ({
      version: m[1],
      description: m[2].replace(/\s+/g, ' '),
      date: new Date(`${m[3]} 12:00 UTC`).toISOString().slice(0, 10),
    }));
    assert.equal(entries[0].version, VERSION);
    const releases = [...xml.matchAll(/<release version="([^"]+)" date="([^"]+)">\s*<description>\s*<p>([^<]+)<\/p>/g)].map((m) => ({
      version: m[1],
      description: m[3],
      date: m[2],
    }));
    assert.deepEqual(releases, entries);
  });

  it('registers the apt repository only when the build names one', () => {
    // Release builds name it (BWC_APT_REPOSITORY_URL); tests/package/apt.test.cjs checks those files.
    const registers = Boolean(process.env.BWC_APT_REPOSITORY_URL);
    const sources = path.join(root, 'etc/apt/sources.list.d/brindlewood-console.sources');
    assert.equal(fs.existsSync(sources), registers);
    // The source carries its key: no keyring of its own that removal would take away.
    assert.equal(fs.existsSync(path.join(root, 'usr/share/keyrings')), false);
    if (!registers) {
      assert.equal(fs.existsSync(path.join(root, 'etc')), false, 'nothing under /etc');
      const control = execFileSync('sh', ['-c', 'dpkg-deb --ctrl-tarfile "$1" | tar -t', 'sh', PACKAGE], { encoding: 'utf8' });
      assert.doesNotMatch(control, /conffiles/);
    }
  });

  it('holds its copyright file and change log', () => {
    assert.match(fs.readFileSync(path.join(root, 'usr/share/doc/brindlewood-console/copyright'), 'utf8'), /Node\.js/);
    assert.ok(fs.existsSync(path.join(root, 'usr/share/doc/brindlewood-console/changelog.gz')));
  });

  it('depends on the libraries it links or opens and the tools it runs, not on build tools', () => {
    const depends = packageNames(execFileSync('dpkg-deb', ['-f', PACKAGE, 'Depends'], { encoding: 'utf8' }));
    // Named as on Debian 12. Debian 13 renamed libraries for its 64-bit time_t (libgtk-3-0 became
    // libgtk-3-0t64, libcurl4 libcurl4t64, ...) and the renamed package provides the old name, so
    // a dependency counts for every name that the package installed here provides, as apt counts it.
    const answered = new Set(depends.flatMap((name) => [name, ...providedBy(name)]));
    const needed = ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libayatana-appindicator3-1', 'procps', 'ca-certificates', 'hicolor-icon-theme',
      'libcurl4', 'libsodium23', 'libarchive13'];
    for (const name of needed) {
      assert.ok(answered.has(name), `${name} in ${depends}`);
    }
    const buildTools = depends.filter((d) => /-dev$|^(gcc|g\+\+|clang|cmake|npm|nodejs)(-|$)/.test(d));
    assert.deepEqual(buildTools, []);
  });

  it("links none of the updater's libraries: they are opened when an update first runs", () => {
    const dynamic = execFileSync('readelf', ['-d', path.join(root, APP_DIR, 'Contents/MacOS/brindlewood-console')], { encoding: 'utf8' });
    const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
    assert.ok(needed.includes('libc.so.6'), needed.join(' '));
    assert.deepEqual(needed.filter((name) => /^lib(curl|sodium|archive)\./.test(name)), []);
  });

  it('passes lintian without errors', () => {
    const { status, output } = runTool('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', PACKAGE]);
    console.log(`lintian:\n${output}`);
    assert.equal(status, 0, output);
    assert.doesNotMatch(output, /^E: /m);
  });

  it("has dependencies that apt resolves from this machine's package lists (simulated on an empty dpkg status)", () => {
    const { status, output } = privateApt('apt-get', ['install', '--simulate', '--no-install-recommends', PACKAGE]);
    assert.equal(status, 0, output);
    assert.match(output, /^Inst brindlewood-console /m);
  });
});
