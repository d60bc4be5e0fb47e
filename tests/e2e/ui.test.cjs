'use strict';
// The interface inside the real application: the Dashboard shows the status of the bundled Agent,
// and the theme chosen survives a restart of the application.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor } = require('./harness.cjs');

const text = (driver, selector) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''`);

describe('interface in the application', () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  it('shows the status of the bundled Agent', async () => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      // The first paint comes before any status; the bundled manager's answer then fills it in.
      const device = await waitFor(
        async () => {
          const shown = await text(driver, '.device-card');
          return shown.includes('设备名称') && !shown.includes('正在获取设备信息…') && shown;
        },
        { timeout: 45000, what: 'the Agent status on screen' },
      );
      // Only with the key that the manager wrote for this user does the service answer.
      const key = fs.readFileSync(path.join(env.home, '.brindlewood-console/service-key'), 'utf8');
      assert.equal((await fetch('http://127.0.0.1:43120/api/status')).status, 401);
      const status = await (await fetch('http://127.0.0.1:43120/api/status', { headers: { authorization: `Bearer ${key}` } })).json();
      assert.ok(device.includes(status.device.id), `${device} shows ${status.device.id}`);
      assert.ok(device.includes(status.device.name));
      const badge = await text(driver, '.runtime-card .badge');
      assert.equal(badge, status.agentRunning ? '● 运行中' : '○ 已停止');
      // The Agent starts unpaired in a fresh home: the pairing card is offered.
      assert.equal(status.paired, false);
      assert.match(await text(driver, '.pairing-card'), /配对当前设备/);
    } finally {
      await session.quit();
    }
  });

  it('shows the live log of the bundled Agent, received by the worker', async () => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      const shown = await waitFor(
        async () => {
          // The first replies move the cards (pairing card, extension list): a click may land while
          // the button moves, so it is pressed again until the window is there.
          const open = await driver.executeScript("return Boolean(document.querySelector('.log-window'))");
          if (!open) await driver.findElement(By.css('button[aria-label="查看原始日志"]')).click();
          const log = await text(driver, '.log-view');
          return log && log !== '等待日志…' && log;
        },
        { timeout: 45000, what: 'the Agent log in the log window' },
      );
      assert.ok(shown.includes('[manager]'), shown.slice(0, 200));
      // The worker that receives the stream loads from the application's scheme and reaches the
      // Agent with the key that the page asks of the console for it: started here on its own, it
      // posts the Agent's backlog as its first batch.
      const batch = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const main = document.querySelector('script[type="module"]').src;
        fetch(main).then((r) => r.text()).then((code) => {
          const name = /logStream\\.worker-[\\w-]+\\.js/.exec(code)[0];
          const worker = new Worker(new URL('./assets/' + name, location.href), { type: 'module' });
          worker.onerror = (event) => done({ error: String(event.message) });
          worker.onmessage = (event) => {
            if (event.data.keyRequest) {
              window.webkit.messageHandlers.bwc.postMessage(JSON.stringify({ cmd: 'agent_key' }))
                .then((key) => worker.postMessage({ key }), (error) => done({ error: String(error.message) }));
              return;
            }
            worker.terminate();
            done({ kinds: event.data.map((m) => m.kind) });
          };
          worker.postMessage({ url: 'ws://127.0.0.1:43120/api/logs/live' });
        }, (error) => done({ error: String(error) }));`);
      assert.equal(batch.error, undefined);
      assert.equal(batch.kinds[0], 'backlog');
    } finally {
      await session.quit();
    }
  });

  it('switches launch at login through the platform service', async () => {
    const session = await env.startSession();
    const autostart = path.join(env.home, '.config', 'autostart');
    const entries = () => (fs.existsSync(autostart) ? fs.readdirSync(autostart).filter((f) => f.endsWith('.desktop')) : []);
    try {
      const { driver } = session;
      const toggle = await waitFor(() => driver.findElement(By.css('[aria-label="切换开机自动启动"]')), {
        what: 'the launch-at-login switch',
      });
      const checked = () => toggle.getAttribute('aria-checked');
      assert.equal(await checked(), 'false');
      assert.deepEqual(entries(), []);
      await toggle.click();
      await waitFor(async () => (await checked()) === 'true', { what: 'the switch on' });
      assert.equal(entries().length, 1);
      await toggle.click();
      await waitFor(async () => (await checked()) === 'false', { what: 'the switch off' });
      assert.deepEqual(entries(), []);
    } finally {
      await session.quit();
    }
  });

  it('keeps the chosen theme across a restart', async () => {
    let session = await env.startSession();
    try {
      const { driver } = session;
      const mode = () => driver.executeScript('return document.documentElement.dataset.themeMode');
      const button = await waitFor(() => driver.findElement(By.css('.theme-toggle')), { what: 'the theme button' });
      assert.equal(await mode(), 'system');
      await button.click();
      await button.click();
      await waitFor(async () => (await mode()) === 'dark', { what: 'the dark mode' });
    } finally {
      await session.quit();
    }

    session = await env.startSession();
    try {
      const { driver } = session;
      const state = await waitFor(
        () =>
          driver.executeScript(`
            const root = document.documentElement;
            return root.dataset.theme && [root.dataset.theme, root.dataset.themeMode, localStorage.getItem('bwc-theme')];`),
        { what: 'the theme after the restart' },
      );
      assert.deepEqual(state, ['dark', 'dark', 'dark']);
      const button = await waitFor(() => driver.findElement(By.css('.theme-toggle')), { what: 'the theme button' });
      assert.equal(await button.getAttribute('aria-label'), '切换主题，当前为深色');
    } finally {
      await session.quit();
    }
  });
});
