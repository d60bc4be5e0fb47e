'use strict';
// The About view and the saves through the desktop's own save dialog, in the real application:
// the versions it reports, the tray's 关于, a text and the diagnostics archive saved where the user
// types in GTK's file chooser (or nothing when they cancel); and the screenshot script, whose
// pictures must match the repository's in size and kind (their pixels differ with font hinting).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor, bundleDir } = require('./harness.cjs');
const { takeScreenshots, PICTURES } = require('../../scripts/screenshots.cjs');

const ROOT = path.resolve(__dirname, '../..');
const START_TIMEOUT = 60_000;

// PNG signature, then the IHDR chunk's width and height.
function pictureKind(file) {
  const bytes = fs.readFileSync(file);
  return {
    png: bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
  };
}

describe('About and the save dialog', () => {
  let env;
  let session;

  before(async () => {
    env = await startEnvironment({ tray: true });
    session = await env.startSession();
    await waitFor(() => fs.existsSync(path.join(env.home, '.brindlewood-console', 'service-key')), {
      timeout: START_TIMEOUT,
      what: 'the manager to write its key',
    });
  });
  after(() => env?.cleanup());

  // Starts a call that opens the save dialog, types `typed` into it (a path and Enter, or Escape)
  // as a user would, and resolves with the call's answer.
  async function throughDialog(message, title, keys) {
    const answer = session.bridge(message);
    const dialog = await env.waitForWindow({ title, timeout: START_TIMEOUT });
    await env.xdotool('windowfocus', '--sync', dialog);
    for (const step of keys) await env.xdotool(...step);
    return answer;
  }
  const typePath = (file) => [
    ['key', '--clearmodifiers', 'ctrl+a'],
    ['type', '--delay', '20', file],
    ['key', 'Return'],
  ];

  it('tells the versions it runs on, the shipped Node.js and the user\'s folders', async () => {
    const answer = await session.bridge({ cmd: 'about' });
    assert.equal(answer.ok, true, answer.error);
    const about = answer.value;
    const versions = Object.fromEntries(about.versions.map((v) => [v.name, v.version]));
    const modversion = (name) => execFileSync('pkg-config', ['--modversion', name], { encoding: 'utf8' }).trim();
    assert.equal(versions.WebKitGTK, modversion('webkit2gtk-4.1'));
    assert.equal(versions.GTK, modversion('gtk+-3.0'));
    const node = execFileSync(path.join(bundleDir(), 'Contents/MacOS/bwc-node'), ['--version'], { encoding: 'utf8' }).trim();
    assert.equal(`v${versions['Node.js']}`, node);
    assert.match(about.buildDate, /^\d{4}-\d\d-\d\d$/);
    assert.match(about.commit, /^([0-9a-f]{12}|unknown)$/);
    const folders = Object.fromEntries(about.folders.map((f) => [f.what, f.path]));
    assert.equal(folders.agent, path.join(env.home, '.brindlewood-console'));
    assert.equal(folders['window-state'], path.join(env.home, '.local/state/com.ashgrove.brindlewood-console'));
    assert.ok(about.licences.components.some((c) => c.name === 'react' && c.licence === 'MIT'));
    assert.match(about.licences.texts.MIT, /^Permission is hereby granted/);
  });

  it('shows the About view when the tray\'s 关于 is chosen', async () => {
    const { driver } = session;
    // The page listens for the tray's request once it has been drawn (the bridge answers before).
    await waitFor(() => driver.findElement(By.css('.about-button')), { timeout: START_TIMEOUT, what: 'the page drawn' });
    await env.clickTrayEntry('关于');
    await waitFor(async () => /WebKitGTK/.test(await driver.findElement(By.css('.about-dialog')).getText()), {
      timeout: START_TIMEOUT,
      what: 'the About view with its versions',
    });
    await driver.findElement(By.css('.about-header .icon-action')).click();
  });

  it('saves a text exactly where the user types, and nothing when they cancel', async () => {
    const text = '第一行 line one\n\tsecond line with a tab\n2027-01-04 [agent] ERR 最后\n';
    const file = path.join(env.home, 'saved.log');
    const saved = await throughDialog({ cmd: 'save_text_file', args: { text, suggested_name: 'brindlewood.log', title: '保存日志' } }, '保存日志', typePath(file));
    assert.deepEqual(saved, { ok: true, value: file });
    assert.equal(fs.readFileSync(file, 'utf8'), text);

    const cancelled = await throughDialog({ cmd: 'save_text_file', args: { text: 'x', suggested_name: 'other.log', title: '保存日志' } }, '保存日志', [['key', 'Escape']]);
    assert.deepEqual(cancelled, { ok: true, value: null });
    assert.deepEqual(fs.readdirSync(env.home).filter((name) => name.endsWith('.log')), ['saved.log']);
  });

  it('saves the diagnostics archive with the logs and settings, without the service key', async () => {
    const key = fs.readFileSync(path.join(env.home, '.brindlewood-console', 'service-key'), 'utf8').trim();
    const file = path.join(env.home, 'support.tar.gz');
    const message = { cmd: 'save_diagnostics', args: { status: { connected: false }, extensions: [], secrets: ['TYPED-CODE-1234'] } };
    const saved = await throughDialog(message, '保存诊断信息', typePath(file));
    assert.deepEqual(saved, { ok: true, value: file });
    const listing = execFileSync('tar', ['-tzf', file], { encoding: 'utf8' }).trim().split('\n');
    for (const name of ['about.json', 'system.json', 'console.json', 'agent-status.json', 'extensions.json', 'manager.log', 'agent.log', 'settings/config.json']) {
      assert.ok(listing.includes(`brindlewood-console-diagnostics/${name}`), `${name} in ${listing}`);
    }
    const contents = execFileSync('tar', ['-xzOf', file], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
    assert.ok(!contents.includes(key), 'the service key is in the archive');
    assert.match(contents, /\[manager\]/, 'the manager\'s log');
    assert.match(contents, /"XDG_SESSION_TYPE"|"DISPLAY"/);
  });
});

describe('the screenshot script', () => {
  it('makes the README\'s and the software centre\'s pictures: PNGs of the shipped files\' size', async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-screenshots-'));
    try {
      const written = await takeScreenshots(out);
      assert.deepEqual(written.map((file) => path.basename(file)), PICTURES.map((p) => p.file));
      // The same window and page: a PNG as wide as the shipped one, and as tall within 1.5 % (each
      // release's fonts set the lines a little higher or lower; a row more or less is more).
      for (const { file } of PICTURES) {
        const made = pictureKind(path.join(out, file));
        const shipped = pictureKind(path.join(ROOT, 'docs', file));
        const what = `${file}: ${JSON.stringify(made)} against ${JSON.stringify(shipped)}: run scripts/screenshots.cjs to update docs/`;
        assert.deepEqual([made.png, made.width], [shipped.png, shipped.width], what);
        assert.ok(Math.abs(made.height - shipped.height) <= shipped.height * 0.015, what);
      }
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  });
});
