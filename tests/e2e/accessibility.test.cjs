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
