'use strict';
// The interface inside the real application: the Dashboard shows the status of the bundled Agent,
// and the theme chosen survives a restart of the application. The log console's selection, copy,
// scrolling and search run against a stand-in manager whose live log the test writes.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { bundleDir, startEnvironment, waitFor } = require('./harness.cjs');
const { makeStandInBundle, sendLog, standInHello } = require('./standin_bundle.cjs');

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
                .then((key) => worker.postMessage({ key, id: event.data.id }), (error) => done({ error: String(error.message) }));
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

  // Names that never exist on Linux each cost a font query per size and weight drawn before the
  // first frame: the Linux page asks only for those that can exist there.
  it('draws with the font stack of its platform', async () => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      const fonts = await driver.executeScript(`return {
        platform: document.documentElement.getAttribute('data-platform'),
        ui: getComputedStyle(document.body).fontFamily,
        mono: getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim(),
      }`);
      assert.deepEqual(fonts, { platform: 'linux', ui: 'Inter, sans-serif', mono: 'monospace' });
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

describe('the interface while the window is hidden in the tray', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ tray: true });
  });
  after(() => env?.cleanup());

  // The page pauses its polls while it is hidden: the web view must say so when the window hides.
  it('is hidden while the window is, and visible again after a second launch, which polls at once', async (t) => {
    const session = await env.startSession();
    try {
      const { driver } = session;
      const visibility = () => driver.executeScript('return document.visibilityState');
      await env.waitForTrayItem();
      const windowId = await env.waitForWindow({ pid: session.appPid });
      await waitFor(() => text(driver, '.device-card').then((shown) => !shown.includes('正在获取设备信息…')), {
        timeout: 45000,
        what: 'the Agent status on screen',
      });
      assert.equal(await visibility(), 'visible');

      await env.xdotool('windowfocus', windowId, 'key', 'ctrl+w');
      await waitFor(async () => (await visibility()) === 'hidden', { what: 'the page to be hidden' });
      await driver.executeScript(`
        window.__bwcShown = null;
        document.addEventListener('visibilitychange', () => { window.__bwcShown ??= performance.now(); });`);

      const second = env.launch(['--show']);
      assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
      await waitFor(async () => (await visibility()) === 'visible', { what: 'the page to be visible again' });
      const afterShow = await waitFor(
        () =>
          driver.executeScript(`
            const polls = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/status'));
            const next = polls.find((e) => e.startTime >= window.__bwcShown && e.responseEnd > 0);
            return next && next.responseEnd - window.__bwcShown;`),
        { what: 'a status poll after the show' },
      );
      t.diagnostic(`shown to status answered: ${afterShow.toFixed(0)} ms`);
    } finally {
      await session.quit();
    }
  });
});

describe('log console in the application', () => {
  let env;
  let root;
  before(async () => {
    root = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'bwc-e2e-log-'));
    env = await startEnvironment({ executable: makeStandInBundle(bundleDir(), root) });
  });
  after(async () => {
    await env?.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const numbered = (prefix, count) => Array.from({ length: count }, (_, index) => `${prefix}${index + 1}`);
  const backlog = (lines) => ({ text: JSON.stringify({ type: 'backlog', lines }) });
  const line = (text) => ({ text: JSON.stringify({ type: 'line', line: text }) });
  const viewText = (driver) => text(driver, '.log-view');

  // Keys as a keyboard types them: X focus on the window, then XTEST (see shell.test.cjs).
  const pressKeys = async (session, keys) => {
    const [windowId] = await env.findWindows({ pid: session.appPid });
    await env.xdotool('windowfocus', windowId, 'key', keys);
  };

  // What the system clipboard holds, read back by pasting it (a real Ctrl+V) into a text field
  // laid over the page for the moment: inside the log window while it is open, since the window
  // keeps the focus within itself.
  async function pasteClipboard(session) {
    const { driver } = session;
    await driver.executeScript(`
      const field = document.createElement('textarea');
      field.id = 'paste-target';
      field.style.cssText = 'position:fixed;left:0;top:0;z-index:100;width:200px;height:60px';
      (document.querySelector('.log-window') ?? document.body).append(field);
      field.focus();`);
    await pressKeys(session, 'ctrl+v');
    const pasted = await waitFor(() => driver.executeScript("return document.getElementById('paste-target').value || null"), {
      what: 'the pasted clipboard',
    });
    await driver.executeScript("document.getElementById('paste-target').remove()");
    return pasted;
  }

  /** Opens the log window and waits until it is there. */
  const openLogWindow = (driver) =>
    waitFor(
      async () => {
        const open = await driver.executeScript("return Boolean(document.querySelector('.log-window'))");
        if (!open) await driver.findElement(By.css('button[aria-label="查看原始日志"]')).click();
        return open;
      },
      { what: 'the log window' },
    );

  async function openConsole() {
    const session = await env.startSession();
    const { driver } = session;
    const service = await waitFor(() => standInHello().catch(() => null), { timeout: 30000, what: 'the stand-in manager' });
    assert.equal(service.home, env.home, 'port 43120 is served by the stand-in of this test');
    await waitFor(async () => (await standInHello()).clients >= 1, { what: 'the live log connection' });
    return session;
  }

  it('copies a selection across lines never drawn, selects the view only, and scrolls long lines sideways', async () => {
    const session = await openConsole();
    try {
      const { driver } = session;
      await sendLog([backlog(['A1', 'A2', 'A3'])]);
      await waitFor(
        async () => {
          const open = await driver.executeScript("return Boolean(document.querySelector('.log-window'))");
          if (!open) await driver.findElement(By.css('button[aria-label="查看原始日志"]')).click();
          return (await viewText(driver)) === 'A1\nA2\nA3';
        },
        { what: 'the first backlog in the log window' },
      );
      // A second backlog replaces the first; the view follows its end, so the lines at its top and
      // the long line in its middle are never drawn before they are selected.
      const lines = numbered('C', 2000);
      lines[999] = `C1000 ${'wide '.repeat(200)}end`;
      await sendLog([backlog(lines)]);
      await waitFor(async () => (await viewText(driver)) === lines.join('\n'), { what: 'the second backlog' });
      const geometry = () =>
        driver.executeScript(`
          const view = document.querySelector('.log-view');
          return { top: view.scrollTop, left: view.scrollLeft, height: view.scrollHeight, client: view.clientHeight,
                   width: view.scrollWidth, clientWidth: view.clientWidth };`);
      await waitFor(async () => {
        const g = await geometry();
        return g.height - g.top - g.client < 24;
      }, { what: 'the view at its end' });
      // Following the end, every block in sight is drawn whatever the engine makes of its
      // visibility, and only the few at the end are.
      const tail = () =>
        driver.executeScript(`
          const view = document.querySelector('.log-view').getBoundingClientRect();
          const blocks = [...document.querySelectorAll('.log-block')];
          const inSight = blocks.filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });
          return { inSight: inSight.length, inSightDrawn: inSight.every((b) => b.classList.contains('log-tail')),
                   drawn: blocks.filter((b) => b.classList.contains('log-tail')).length, blocks: blocks.length };`);
      const drawn = await waitFor(async () => {
        const t = await tail();
        return t.inSightDrawn && t.drawn <= t.inSight + 1 && t;
      }, { what: 'the blocks in sight drawn, and only those' });
      assert.ok(drawn.inSight >= 1 && drawn.drawn < drawn.blocks, JSON.stringify(drawn));

      // Ctrl+A with the focus in the view selects the view's text, not the page's.
      await driver.executeScript("document.querySelector('.log-view').focus()");
      await pressKeys(session, 'ctrl+a');
      const selected = await waitFor(() => driver.executeScript('return getSelection().toString() || null'), {
        what: 'a selection',
      });
      assert.equal(selected, lines.join('\n'));
      // A real Ctrl+C puts exactly the shown lines on the clipboard.
      await pressKeys(session, 'ctrl+c');
      const copied = await pasteClipboard(session);
      assert.equal(copied.split('\n').length, 2000);
      assert.equal(copied, lines.join('\n'));

      // Scrolled to the long line in the middle, the view scrolls sideways to its end.
      await driver.executeScript(`
        const view = document.querySelector('.log-view');
        view.scrollTop = view.scrollHeight / 2 - view.clientHeight / 2;`);
      const wide = await waitFor(async () => {
        const g = await geometry();
        return g.width > g.clientWidth + 3000 && g;
      }, { what: 'the long line widening the view' });
      await driver.executeScript("const view = document.querySelector('.log-view'); view.scrollLeft = view.scrollWidth;");
      const after = await geometry();
      assert.ok(after.left >= wide.width - wide.clientWidth - 20, `scrolled left by ${after.left} of ${wide.width}`);
      const endShown = await driver.executeScript(`
        const view = document.querySelector('.log-view');
        const box = view.getBoundingClientRect();
        const range = document.createRange();
        const node = [...view.querySelectorAll('*')].flatMap((e) => [...e.childNodes]).find((n) => n.nodeType === 3 && n.data.includes('wide end'));
        const at = node.data.indexOf('wide end') + 5;
        range.setStart(node, at);
        range.setEnd(node, at + 3);
        const rect = range.getBoundingClientRect();
        return rect.width > 0 && rect.left >= box.left && rect.right <= box.right;`);
      assert.equal(endShown, true, 'the end of the long line is in sight');
    } finally {
      await session.quit();
    }
  });

  it('finds, highlights and steps through matches, a long line cut with a marker yet copied and searched whole', async () => {
    const session = await openConsole();
    try {
      const { driver } = session;
      await openLogWindow(driver);
      const lines = numbered('S', 300);
      lines[19] = 'S20 Needle far up';
      lines[269] = 'S270 alpha NEEDLE one';
      lines[279] = 'S280 needle two';
      lines[289] = `S290 long ${'y'.repeat(5000)} needle past the cap`;
      await sendLog([backlog(lines)]);
      await waitFor(async () => (await viewText(driver)).startsWith('S1\nS2\n'), { what: 'the backlog' });
      const shownLine = async (index) => (await viewText(driver)).split('\n')[index];
      assert.equal(await shownLine(289), `${lines[289].slice(0, 2000)}…（还有 ${lines[289].length - 2000} 个字符未显示）`);

      // The search's state as the page shows it: the count, the highlighted texts, the current
      // match's text, whether it is in sight, and whether the view follows its end.
      const state = () =>
        driver.executeScript(`
          const view = document.querySelector('.log-view');
          const texts = (name) => [...(CSS.highlights.get(name) ?? [])].map((r) => {
            const range = document.createRange();
            range.setStart(r.startContainer, r.startOffset);
            range.setEnd(r.endContainer, r.endOffset);
            return { text: range.toString(), range };
          });
          const current = texts('log-match-current')[0];
          const box = view.getBoundingClientRect();
          const rect = current?.range.getBoundingClientRect();
          return {
            count: document.querySelector('.log-search-count')?.textContent ?? null,
            highlighted: texts('log-match').map((h) => h.text),
            current: current?.text ?? null,
            inSight: Boolean(rect && rect.width > 0 && rect.top >= box.top && rect.bottom <= box.bottom && rect.left >= box.left && rect.right <= box.right),
            atEnd: view.scrollHeight - view.scrollTop - view.clientHeight < 24,
            focus: document.activeElement?.className ?? '',
          };`);
      const until = (check, what) => waitFor(async () => { const s = await state(); return check(s) && s; }, { what });

      await pressKeys(session, 'ctrl+f');
      await until((s) => s.focus.includes('log-search-field'), 'the search field focused by Ctrl+F');
      await driver.findElement(By.css('.log-search-field')).sendKeys('needle');
      // A new search starts at the newest match: past the cap of the long line, which is drawn whole.
      let seen = await until((s) => s.count === '4 / 4' && s.current === 'needle', 'four matches, the newest current');
      assert.deepEqual(seen.highlighted, ['NEEDLE', 'needle', 'needle']);
      assert.equal(await shownLine(289), lines[289]);

      await pressKeys(session, 'Return'); // past the newest: the oldest, far up
      seen = await until((s) => s.count === '1 / 4' && s.inSight, 'the first match scrolled into sight');
      assert.equal(seen.current, 'Needle');
      assert.equal(seen.atEnd, false, 'the view stopped following');
      assert.ok(seen.highlighted.includes('Needle'));
      assert.match(await shownLine(289), /…（还有 \d+ 个字符未显示）$/);

      await pressKeys(session, 'shift+Return'); // back to the long line's match, scrolled sideways into sight
      seen = await until((s) => s.count === '4 / 4' && s.inSight, 'the match past the cap in sight');
      assert.equal(await driver.executeScript("return document.querySelector('.log-view').scrollLeft > 10000"), true);
      await driver.findElement(By.css('button[aria-label="上一个匹配"]')).click();
      await until((s) => s.count === '3 / 4' && s.current === 'needle' && s.inSight, 'the button stepping back');

      // Escape leaves the field for the view; the panel stays.
      await driver.findElement(By.css('.log-search-field')).click();
      await pressKeys(session, 'Escape');
      await until((s) => s.focus.includes('log-view'), 'the view focused after Escape');
      assert.equal(await driver.executeScript("return Boolean(document.querySelector('.log-window'))"), true);

      // A selection from line 289 into the long line's marker copies the long line whole.
      await driver.executeScript(`
        const view = document.querySelector('.log-view');
        const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
        let from = null;
        let marker = null;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const found = /(^|\\n)S289(\\n|$)/.exec(node.data);
          if (found) from = [node, found.index + found[1].length];
          if (node.parentElement.classList.contains('log-more')) marker = node;
        }
        view.focus();
        const range = document.createRange();
        range.setStart(...from);
        range.setEnd(marker, 2);
        getSelection().removeAllRanges();
        getSelection().addRange(range);`);
      await pressKeys(session, 'ctrl+c');
      assert.equal(await pasteClipboard(session), ['S289', lines[289]].join('\n'));
      await driver.findElement(By.xpath('//div[@class="log-actions"]/button[normalize-space()="复制"]')).click();
      assert.equal(await pasteClipboard(session), lines.join('\n'));
    } finally {
      await session.quit();
    }
  });

  it('copies every line past a NUL with "复制", and shows binary frames as their text', async () => {
    const session = await openConsole();
    try {
      const { driver } = session;
      await openLogWindow(driver);
      const shown = ['before', 'nul\u0000byte', 'after the nul', 'binary ü'];
      await sendLog([
        backlog([]),
        line('before'),
        line('nul\u0000byte'),
        { text: 'after the nul' },
        { binary: Buffer.from('binary ü').toString('base64') },
      ]);
      await waitFor(async () => (await viewText(driver)) === shown.join('\n'), { what: 'the four lines' });
      await driver.findElement(By.xpath('//div[@class="log-actions"]/button[normalize-space()="复制"]')).click();
      // The clipboard carries text up to a NUL only: the NUL arrives as U+FFFD.
      assert.equal(await pasteClipboard(session), ['before', 'nul\ufffdbyte', 'after the nul', 'binary ü'].join('\n'));
    } finally {
      await session.quit();
    }
  });
});

// Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page as a browser does, the level is kept from one run
// to the next, and at 200 % and 400 % the Dashboard reflows: nothing reaches past the window's
// right edge, so no content needs a sideways scroll.
describe('zoom in the application', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ screen: '1600x1200x24' });
  });
  after(() => env?.cleanup());

  // The page's width in CSS pixels, and what reaches past it (a visually hidden element aside).
  const layout = (driver) =>
    driver.executeScript(`
      const width = document.documentElement.clientWidth;
      const past = [...document.querySelectorAll('body *')].filter((el) => {
        const box = el.getBoundingClientRect();
        return box.width > 1 && box.height > 1 && box.right > width + 1;
      }).map((el) => (el.className || el.tagName) + ':' + (el.textContent || '').slice(0, 30)).slice(0, 8);
      return { width, scrolls: document.documentElement.scrollWidth > width + 1, past };`);

  function press(windowId, keys) {
    return env.xdotool('windowfocus', windowId, 'key', keys);
  }

  // How light the theme button looks, 0 (black) to 1 (white): its outline icon is a small share
  // of it at any zoom, where an icon whose strokes grew with the zoom twice fills it dark.
  async function themeButtonLightness(driver) {
    const png = Buffer.from(await (await driver.findElement(By.css('.theme-toggle'))).takeScreenshot(), 'base64');
    return Number(execFileSync('convert', ['png:-', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { input: png }).toString());
  }

  it('zooms by the keys, reflows at 200 % and 400 %, and keeps the level', async () => {
    let session = await env.startSession();
    try {
      const { driver } = session;
      await waitFor(async () => (await text(driver, '.device-card')).includes('设备名称'), { timeout: 45000, what: 'the Dashboard' });
      const windowId = await env.waitForWindow({ pid: session.appPid });
      await env.resizeWindow(windowId, 1280, 1000);
      const plain = await waitFor(async () => {
        const shown = await layout(driver);
        return shown.width > 1200 && shown;
      }, { what: 'the window at 1280 pixels' });
      const plainLightness = await themeButtonLightness(driver);
      // 100 % → 110, 125, 150, 175, 200 %: five steps.
      for (let i = 0; i < 5; i += 1) await press(windowId, 'ctrl+plus');
      const double = await waitFor(async () => {
        const shown = await layout(driver);
        return Math.abs(shown.width - plain.width / 2) < 4 && shown;
      }, { what: 'the page at 200 %' });
      assert.deepEqual([double.scrolls, double.past], [false, []], 'at 200 %');
      for (let i = 0; i < 3; i += 1) await press(windowId, 'ctrl+equal');
      const quadruple = await waitFor(async () => {
        const shown = await layout(driver);
        return Math.abs(shown.width - plain.width / 4) < 4 && shown;
      }, { what: 'the page at 400 %, 320 CSS pixels across' });
      assert.deepEqual([quadruple.scrolls, quadruple.past], [false, []], 'at 400 %');
      const zoomedLightness = await themeButtonLightness(driver);
      assert.ok(Math.abs(zoomedLightness - plainLightness) < 0.08, `the icon at 400 %: ${zoomedLightness} against ${plainLightness} at 100 %`);
      // The narrowest window at 400 %: 170 CSS pixels.
      await env.resizeWindow(windowId, 680, 1000);
      const narrowest = await waitFor(async () => {
        const shown = await layout(driver);
        return shown.width < 180 && shown;
      }, { what: 'the narrowest window at 400 %' });
      assert.deepEqual([narrowest.scrolls, narrowest.past], [false, []], 'the narrowest window at 400 %');
      await press(windowId, 'ctrl+plus'); // the end of the scale
      await press(windowId, 'ctrl+minus');
      await waitFor(async () => Math.abs((await layout(driver)).width - (narrowest.width * 4) / 3) < 4, { what: 'the page at 300 %' });
    } finally {
      await session.quit();
    }

    session = await env.startSession();
    try {
      const { driver } = session;
      const windowId = await env.waitForWindow({ pid: session.appPid });
      const kept = await waitFor(async () => {
        const shown = await layout(driver);
        return shown.width > 0 && shown.width < 300 && shown;
      }, { what: 'the page at 300 % after a restart' });
      await press(windowId, 'ctrl+0');
      await waitFor(async () => (await layout(driver)).width > kept.width * 2.5, { what: 'the page at 100 % after Ctrl+0' });
    } finally {
      await session.quit();
    }
  });
});
