'use strict';
// What assistive technology meets in the real window: its accessibility tree read over AT-SPI as a
// screen reader reads it, and axe-core's WCAG A and AA rules run inside the application's own web
// view. The desktop is set to its high-contrast theme, which the console passes on to the page.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor } = require('./harness.cjs');

const AXE_SOURCE = path.join(__dirname, '../../ui/node_modules/axe-core/axe.min.js');
const TREE_READER = path.join(__dirname, 'tools/a11y_tree.py');
// Debian's own Python, where python3-pyatspi installs its bindings (not another python3 on PATH).

function run(file, args, env) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env, timeout: 120000 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${file} failed: ${error.message}\n${stdout}\n${stderr}`)) : resolve(stdout),
    );
  });
}

async function axeFindings(driver) {
  const results = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
      .then((r) => done(r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
            (e) => done(['axe failed: ' + e.message]));`);
  return results;
}

describe('accessibility of the application window', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ accessibility: true, env: { GTK_THEME: 'HighContrast' } });
  });
  after(() => env?.cleanup());

  it('reads as a Chinese document named Brindlewood Console, with named buttons and one polite status region; axe finds nothing', async () => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      const tree = JSON.parse(await run('/usr/bin/python3', [TREE_READER, 'brindlewood-console', '复制设备 ID', '60'], env.env));
      assert.equal(tree.document, 'Brindlewood Console');
      // The document's language reaches the text: the screen reader speaks it with a Chinese voice.
      const chinese = Object.entries(tree.languages).filter(([text]) => /[\u4e00-\u9fff]/.test(text));
      assert.ok(chinese.length > 0, JSON.stringify(tree.languages));
      for (const [text, language] of chinese) assert.equal(language, 'zh-CN', text);
      assert.equal(await driver.executeScript('return document.documentElement.lang'), 'zh-CN');
      const buttons = Object.fromEntries(tree.buttons.map((b) => [b.name, b.role]));
      for (const name of ['复制设备 ID', '显示配置文件', '查看原始日志', '开始配对', '保存地址', '切换主题，当前为跟随系统']) {
        assert.ok(name in buttons, `${name} among ${JSON.stringify(tree.buttons)}`);
      }
      assert.equal(buttons['复制设备 ID'], 'push button');
      // A button, not the combo box WebKitGTK makes of a button with a pop-up.
      assert.equal(buttons['查看原始日志'], 'push button');
      assert.equal(buttons['关于 Brindlewood Console'], 'push button');
      assert.equal(buttons['切换开机自动启动'], 'toggle button');
      // The ZIP file chooser is reached through 安装 ZIP alone: it is no second button in the tree.
      assert.ok(!('选择扩展 ZIP 安装包' in buttons), JSON.stringify(tree.buttons));
      const status = tree.regions.filter((r) => r.role === 'status bar');
      assert.equal(status.length, 1, JSON.stringify(tree.regions));
      assert.equal(status[0].live, 'polite');

      // The desktop's high-contrast theme reaches the page, which draws its contrast colours.
      const root = await driver.executeScript(
        'return [document.documentElement.dataset.systemContrast, document.documentElement.dataset.contrast]',
      );
      assert.deepEqual(root, ['more', 'more']);
      await waitFor(async () => (await driver.executeScript('return document.getAnimations().length === 0')) === true, {
        what: 'the page at rest',
      });
      await driver.executeScript(fs.readFileSync(AXE_SOURCE, 'utf8') + '\nreturn true;');
      assert.deepEqual(await axeFindings(driver), [], 'light theme, more contrast');
      const theme = await driver.findElement(By.css('.theme-toggle'));
      await theme.click(); // light
      await theme.click(); // dark
      // The theme's colours glide for 0.16 s: scan once every transition has ended.
      await waitFor(
        async () =>
          (await driver.executeScript(
            "return document.documentElement.dataset.theme === 'dark' && document.getAnimations().length === 0",
          )) === true,
        { what: 'the dark theme, drawn' },
      );
      assert.deepEqual(await axeFindings(driver), [], 'dark theme, more contrast');
    } finally {
      await session.quit();
    }
  });
});

// More contrast, from GNOME's accessibility switch (read here through GSettings' key-file back end,
// which follows its file as dconf follows its database) and from the window's own 高对比度 button,
// which is kept from one run to the next.
describe('more contrast from the desktop and from the window', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ env: { GSETTINGS_BACKEND: 'keyfile' } });
  });
  after(() => env?.cleanup());

  const settingsFile = () => path.join(env.env.XDG_CONFIG_HOME, 'glib-2.0/settings/keyfile');
  function setDesktopHighContrast(on) {
    fs.mkdirSync(path.dirname(settingsFile()), { recursive: true });
    fs.writeFileSync(settingsFile(), `[org/gnome/desktop/a11y/interface]\nhigh-contrast=${on}\n`);
  }
  const contrastState = (driver) =>
    driver.executeScript(`
      const button = document.querySelector('.contrast-toggle');
      const root = document.documentElement.dataset;
      return button && [root.systemContrast, root.contrast ?? 'none', button.getAttribute('aria-pressed'), button.disabled];`);
  const waitForState = (driver, expected, what) =>
    waitFor(async () => JSON.stringify(await contrastState(driver)) === JSON.stringify(expected), { what });

  it('follows GNOME\'s high-contrast switch live, and keeps the window\'s own choice', async () => {
    setDesktopHighContrast(false);
    let session = await env.startSession();
    try {
      const { driver } = session;
      await waitForState(driver, ['no-preference', 'none', 'false', false], 'the default contrast');
      setDesktopHighContrast(true);
      await waitForState(driver, ['more', 'more', 'true', true], 'more contrast asked by the desktop');
      setDesktopHighContrast(false);
      await waitForState(driver, ['no-preference', 'none', 'false', false], 'the default contrast again');
      await driver.findElement(By.css('.contrast-toggle')).click();
      await waitForState(driver, ['no-preference', 'more', 'true', false], 'more contrast chosen in the window');
    } finally {
      await session.quit();
    }
    session = await env.startSession();
    try {
      await waitForState(session.driver, ['no-preference', 'more', 'true', false], 'the choice after a restart');
    } finally {
      await session.quit();
    }
  });
});

// Every outcome the page announces is also raised as the desktop's own announcement on the
// window, which a screen reader speaks whatever has the focus: seen here on the accessibility bus
// as a screen reader sees it, outcomes and a failure, with the log window open and closed.
describe('announcements on the accessibility bus', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ accessibility: true });
  });
  after(() => env?.cleanup());

  const LISTENER = path.join(__dirname, 'tools/atspi_announcements.py');
  const heard = (listener) =>
    listener.output
      .split('\n')
      .filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line).text);

  it('raises one for each outcome and failure, with its text', async () => {
    const listener = env.spawn('/usr/bin/python3', [LISTENER, '240']);
    await waitFor(() => listener.output.includes('ready'), { what: 'the announcement listener' });
    const session = await env.startSession();
    try {
      const { driver } = session;
      const click = async (label) => {
        const button = await waitFor(() => driver.findElement(By.css(`button[aria-label="${label}"], button[title="${label}"]`)), { what: label });
        await button.click();
      };
      const hears = (match, what) => waitFor(() => heard(listener).find((text) => match.test(text)), { what: `"${what}" announced` });
      await waitFor(async () => (await driver.executeScript("return document.querySelector('.device-card')?.textContent ?? ''")).includes('设备名称'), {
        timeout: 45000,
        what: 'the Dashboard',
      });
      // The first replies move the cards: the button is pressed again until the outcome is heard.
      await waitFor(
        async () => {
          const copy = await driver.findElement(By.xpath("//button[contains(., '复制设备 ID')]"));
          if (await copy.isEnabled()) await copy.click();
          return heard(listener).includes('已复制设备 ID');
        },
        { what: '"已复制设备 ID" announced' },
      );
      await click('查看原始日志');
      await (await waitFor(() => driver.findElement(By.xpath("//button[normalize-space(.)='暂停']")), { what: 'the pause button' })).click();
      await hears(/^日志已暂停，显示 \d+ 行$/, '日志已暂停');
      await (await driver.findElement(By.xpath("//button[normalize-space(.)='继续']"))).click();
      await hears(/^日志已继续$/, '日志已继续');
      await click('关闭运行日志');
      // A failure: pairing without a server address.
      const code = await driver.findElement(By.css('input[placeholder="输入配对码"]'));
      await code.sendKeys('ABC123');
      await (await driver.findElement(By.xpath("//button[normalize-space(.)='开始配对']"))).click();
      const failure = await waitFor(() => driver.executeScript("return document.querySelector('#pairing-error')?.textContent"), { what: 'the pairing error' });
      await hears(new RegExp(`^${failure.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`), failure);
    } finally {
      await session.quit();
    }
  });
});
