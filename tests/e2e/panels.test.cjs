'use strict';
// The macOS panels in the real application: the test bundle's page sees a Mac, so its title bar
// holds the permissions button and the update control. The permissions check-up runs over the
// real commands and the bundled probe; the update manager finds, downloads and verifies the next
// version from the local HTTPS update server and stops at the confirmation.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor } = require('./harness.cjs');
const { testBundle, startUpdateServer } = require('./test_bundle.cjs');

const FILE_ROWS = ['ssd', 'desktop', 'documents', 'downloads', 'pictures', 'movies', 'library', 'custom', 'fda'];
const SYSTEM_ROWS = ['accessibility', 'screen', 'input', 'camera', 'microphone'];
const LABELS = {
  granted: '已授权 / 可访问',
  denied: '未授权 / 被拒绝',
  'not-determined': '尚未请求',
  unavailable: '路径不存在 / 无法判定',
};

const textOf = (driver, selector) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''`);

// Row by row, the status label and the detail shown in the permissions panel.
const shownRows = (driver) =>
  driver.executeScript(`
    return [...document.querySelectorAll('#macos-permissions-dialog .permission-row')].map((row) => ({
      status: row.querySelector('.permission-status').textContent,
      detail: row.querySelector('.permission-detail').textContent,
    }));`);

async function buttonNamed(driver, name) {
  return waitFor(
    async () => {
      for (const button of await driver.findElements(By.css('button'))) {
        if ((await button.getText()).trim() === name || (await button.getAttribute('aria-label')) === name) return button;
      }
      return null;
    },
    { what: `the button "${name}"` },
  );
}

describe('the permissions check-up in the test bundle', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ executable: testBundle().executable });
    // Two of the user's folders exist; the others, the external volume and the default custom
    // path do not.
    for (const folder of ['Desktop', 'Documents']) fs.mkdirSync(path.join(env.home, folder));
  });
  after(() => env?.cleanup());

  it('checks every row in order over the real commands and shows their answers', async () => {
    const session = await env.startSession();
    const { driver } = session;
    await (await buttonNamed(driver, '权限检测')).click();
    await (await buttonNamed(driver, '检测全部权限')).click();
    const done = '全部检测完成。需要授权的项目可在下方逐项请求或打开系统设置。';
    await waitFor(async () => (await textOf(driver, '#macos-permissions-dialog [role="status"]')) === done, {
      timeout: 60_000,
      what: 'the check-all run to finish',
    });

    // The same commands asked again give what the rows show.
    const native = await session.bridge({ cmd: 'check_native' });
    assert.equal(native.ok, true, native.error);
    const probes = [];
    for (const target of FILE_ROWS) {
      const answer = await session.bridge({ cmd: 'check_node', args: { target, path: target === 'custom' ? '/Volumes/SSD' : '' } });
      assert.equal(answer.ok, true, answer.error);
      probes.push(answer.value);
    }
    const rows = await shownRows(driver);
    assert.deepEqual(
      rows.slice(0, 5).map((row) => row.status),
      SYSTEM_ROWS.map((kind) => LABELS[native.value[kind]]),
    );
    assert.deepEqual(
      rows.slice(5),
      probes.map((answer) => ({ status: LABELS[answer.status], detail: answer.detail })),
    );
    assert.deepEqual(
      probes.map((answer) => answer.status).slice(0, 4),
      ['unavailable', 'granted', 'granted', 'unavailable'],
    );

    const granted = [...SYSTEM_ROWS.map((kind) => native.value[kind]), ...probes.map((answer) => answer.status)].filter(
      (status) => status === 'granted',
    ).length;
    assert.equal(await textOf(driver, '.permission-count-value'), String(granted));
    assert.match(await textOf(driver, '.permission-summary'), /权限状态可见最近检测：\S/);
    // The folder tests leave nothing behind.
    assert.deepEqual(fs.readdirSync(path.join(env.home, 'Documents')), []);

    // Closed and opened again, the dialog shows the same results.
    await driver.executeScript(
      "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));",
    );
    await waitFor(async () => !(await driver.findElement(By.id('macos-permissions-dialog')).isDisplayed()), {
      what: 'the dialog to hide',
    });
    await (await buttonNamed(driver, '权限检测')).click();
    assert.deepEqual(await shownRows(driver), rows);
    await session.quit();
  });
});

describe('the update manager in the test bundle', () => {
  let env, server, work;
  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-panels-e2e-'));
    server = await startUpdateServer(path.join(work, 'certs'));
    env = await startEnvironment({ executable: testBundle().executable, env: { NO_PROXY: '127.0.0.1', no_proxy: '127.0.0.1' } });
  });
  after(async () => {
    await env?.cleanup();
    await server?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('finds, downloads and verifies the next version, then asks before installing', async () => {
    const session = await env.startSession();
    const { driver } = session;
    const status = () => textOf(driver, '.mac-updater-dialog [role="status"]');
    // Its name also says 新版本 once the automatic check has found one.
    await (await waitFor(async () => (await driver.findElements(By.css('.mac-updater-trigger')))[0], { what: 'the update control' })).click();
    await waitFor(async () => /当前版本 v\d+\.\d+\.\d+ · 稳定通道/.test(await textOf(driver, '.mac-updater-dialog')), {
      what: 'the running version in the dialog',
    });
    // The automatic check may be under way already; then the button is disabled and a press does
    // nothing.
    await (await buttonNamed(driver, '检查更新')).click().catch(() => {});
    await waitFor(async () => (await status()) === '发现可用更新，等待你确认下载。', { timeout: 45_000, what: 'the update' });
    assert.match(await textOf(driver, '.mac-updater-release'), new RegExp(`^可用版本 v${testBundle().nextVersion.replaceAll('.', '\\.')}`));
    assert.equal(await textOf(driver, '.mac-updater-trigger'), '新版本');

    await (await buttonNamed(driver, '下载并验证')).click();
    const ready = '下载完成，更新包已通过 minisign 签名校验。可选择安装并重启。';
    await waitFor(async () => (await status()) === ready, { timeout: 60_000, what: 'the verified download' });
    await (await buttonNamed(driver, '安装并重启…')).click();
    await waitFor(async () => (await textOf(driver, '.mac-updater-confirm')).startsWith('确定安装并重启 BWC？'), {
      what: 'the confirmation',
    });
    assert.equal(await (await buttonNamed(driver, '检查更新')).isEnabled(), false);
    await session.quit();
  });
});
