'use strict';
// What a screen-reader user hears: a real Orca on the console's accessibility bus, its speech going
// through a real speech-dispatcher whose output module writes every utterance to a transcript
// instead of a sound card. The page's outcomes are driven through WebDriver and each must appear
// in the transcript, whatever has the focus at that moment.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { createRequire } = require('node:module');

const E2E = path.join(__dirname, '../e2e');
const { startEnvironment, waitFor } = require(path.join(E2E, 'harness.cjs'));
const { By } = createRequire(path.join(E2E, 'package.json'))('selenium-webdriver');
const speech = require('./speech.cjs');

describe('outcomes spoken by Orca', () => {
  let env;
  let orca;
  let transcript;
  before(async () => {
    env = await startEnvironment({ accessibility: true });
    transcript = speech.configure(env);
    orca = speech.startOrca(env);
    await waitFor(() => speech.lines(transcript).length > 0 || orca.exitStatus, { timeout: 60000, what: 'Orca to speak its greeting' });
    assert.equal(orca.exitStatus, null, `Orca ended: ${orca.output}`);
  });
  after(async () => {
    // Orca writes its debug log through a buffer, flushed when it ends.
    if (orca?.running) {
      orca.signal('SIGTERM');
      await orca.waitForExit({ timeout: 10000 }).catch(() => {});
    }
    if (transcript) console.log(`transcript:\n${speech.lines(transcript).join('\n')}`);
    if (env && process.env.BWC_SCREEN_READER_LOGS) speech.keepLogs(env, process.env.BWC_SCREEN_READER_LOGS);
    await env?.cleanup();
  });

  it('speaks copying, pausing and continuing the log, and a pairing failure', async () => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      const window = await env.waitForWindow({ pid: session.appPid });
      // The user's window has the keyboard focus: Orca presents the application that is active.
      await env.xdotool('windowfocus', '--sync', window);
      const spoken = (expected, what = expected) =>
        waitFor(() => speech.heard(transcript, expected), { timeout: 30000, what: `Orca to say "${what}"` });
      await waitFor(async () => (await driver.executeScript("return document.querySelector('.device-card')?.textContent ?? ''")).includes('设备名称'), {
        timeout: 45000,
        what: 'the Dashboard',
      });
      // The first replies move the cards, and a click may miss: pressed again, a second apart (each
      // hit is spoken), until the outcome is heard.
      await waitFor(
        async () => {
          const copy = await driver.findElement(By.xpath("//button[contains(., '复制设备 ID')]"));
          if (await copy.isEnabled()) await copy.click();
          return speech.heard(transcript, '已复制设备 ID');
        },
        { timeout: 30000, interval: 1000, what: 'Orca to say "已复制设备 ID"' },
      );
      await (await driver.findElement(By.css('button[aria-label="查看原始日志"], button[title="查看原始日志"]'))).click();
      await (await waitFor(() => driver.findElement(By.xpath("//button[normalize-space(.)='暂停']")), { what: 'the pause button' })).click();
      await spoken(/日志已暂停，显示 \d+ 行/, '日志已暂停，显示 N 行');
      await (await driver.findElement(By.xpath("//button[normalize-space(.)='继续']"))).click();
      await spoken('日志已继续');
      await (await driver.findElement(By.css('button[aria-label="关闭运行日志"], button[title="关闭运行日志"]'))).click();
      // A failure: pairing without a server address.
      await (await driver.findElement(By.css('input[placeholder="输入配对码"]'))).sendKeys('ABC123');
      await (await driver.findElement(By.xpath("//button[normalize-space(.)='开始配对']"))).click();
      const failure = await waitFor(() => driver.executeScript("return document.querySelector('#pairing-error')?.textContent"), {
        what: 'the pairing error',
      });
      await spoken(failure);
    } finally {
      await session.quit();
    }
  });
});
