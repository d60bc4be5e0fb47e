#!/usr/bin/env node
'use strict';
// Pictures of the console as it is: the real application (the driven build) in its own web view
// on a virtual display, paired with the Agent's development server, in the dark and the light
// theme. They are the README's picture (docs/ui-dashboard.png, dark) and the software centre's
// screenshots (docs/ui-dashboard.png and docs/ui-dashboard-light.png, published under the home
// page's /screenshots/).
//
//   node scripts/screenshots.cjs [output folder]     (default: docs/; needs a built build/)
//
// BWC_BUNDLE_DIR names another driven bundle, as for the end-to-end tests.
const fs = require('node:fs');
const path = require('node:path');
const { createRequire } = require('node:module');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '..');
const e2eRequire = createRequire(path.join(root, 'tests/e2e/harness.cjs'));
const { startEnvironment, waitFor } = e2eRequire('./harness.cjs');
const { By } = e2eRequire('selenium-webdriver');
const { createDevServer } = require(path.join(root, 'agent/devserver/server.js'));

const WIDTH = 820;
const HEIGHT = 1240;
const TIMEOUT = 60_000;
// Each picture: its file, and the theme chosen in the page (the mode the theme button cycles to).
const PICTURES = [
  { file: 'ui-dashboard.png', mode: 'dark' },
  { file: 'ui-dashboard-light.png', mode: 'light' },
];

async function listenOnPreferredPort(log) {
  for (const port of [8787, 0]) {
    const server = createDevServer({ host: '127.0.0.1', port, log });
    try {
      return { server, port: await server.listen() };
    } catch (error) {
      if (error.code !== 'EADDRINUSE') throw error;
    }
  }
  throw new Error('no port for the development server');
}

const text = (driver, css) => driver.findElement(By.css(css)).getText();

async function pair(driver, serverUrl, code) {
  const address = await waitFor(() => driver.findElement(By.css('#bwc-server-url')), { timeout: TIMEOUT, what: 'the server card' });
  await address.clear();
  await address.sendKeys(serverUrl);
  const codeField = await driver.findElement(By.css('input[placeholder="输入配对码"]'));
  await codeField.sendKeys(code);
  await driver.findElement(By.css('.pairing-card button[type="submit"]')).click();
  await waitFor(async () => (await text(driver, '.hero-title')) === '已连接', { timeout: TIMEOUT, what: 'the console to show 已连接' });
  // The extension list and the activities arrive with the next polls.
  await waitFor(async () => (await driver.findElements(By.css('.extension-tile'))).length > 0, {
    timeout: TIMEOUT,
    what: 'the extension list',
  }).catch(() => {});
}

async function chooseTheme(driver, mode) {
  await waitFor(
    async () => {
      if ((await driver.executeScript('return document.documentElement.dataset.themeMode;')) === mode) return true;
      await driver.findElement(By.css('.theme-toggle')).click();
      return false;
    },
    { timeout: TIMEOUT, what: `the ${mode} theme` },
  );
  // The theme's colours fade in (0.16 s): wait until the page has the final background.
  await waitFor(async () => driver.executeScript('return document.getAnimations().every((a) => !(a instanceof CSSTransition));'), { timeout: TIMEOUT, what: 'the fade to end' });
}

// The web view's snapshot of a view taller than about 1,300 px never came back under Xvfb, so the
// page is taken in two views of the window's height, its top and its foot, joined where they
// overlap (ImageMagick).
async function pictureOfWholePage(driver, target) {
  await driver.executeScript("document.head.insertAdjacentHTML('beforeend', '<style id=\"bwc-shot\">::-webkit-scrollbar { display: none; }</style>');");
  const [view, page] = await driver.executeScript('return [window.innerHeight, document.documentElement.scrollHeight];');
  const shot = async (top, file) => {
    await driver.executeScript(`window.scrollTo(0, ${top});`);
    await waitFor(async () => (await driver.executeScript('return window.scrollY;')) === top, { timeout: TIMEOUT, what: `the page scrolled to ${top}` });
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  const top = `${target}.top.png`;
  const foot = `${target}.foot.png`;
  try {
    await shot(0, top);
    if (page <= view) return fs.renameSync(top, target);
    if (page > 2 * view) throw new Error(`the page (${page} px) is more than twice the window's height`);
    await shot(page - view, foot);
    const footPart = page - view;
    execFileSync('convert', [top, '(', foot, '-crop', `x${footPart}+0+${view - footPart}`, '+repage', ')', '-append', '-strip', target]);
  } finally {
    for (const file of [top, foot]) fs.rmSync(file, { force: true });
    await driver.executeScript("document.getElementById('bwc-shot')?.remove(); window.scrollTo(0, 0);");
  }
}

async function takeScreenshots(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const dev = await listenOnPreferredPort(() => {});
  const env = await startEnvironment({ tray: true, screen: '1600x1400x24' });
  try {
    const session = await env.startSession();
    const { driver } = session;
    const window = await env.waitForWindow({ pid: session.appPid });
    await pair(driver, `http://127.0.0.1:${dev.port}`, dev.server.issueCode().code);
    const height = await driver.executeScript('return document.documentElement.scrollHeight;');
    await env.resizeWindow(window, WIDTH, height);
    await waitFor(async () => (await driver.executeScript('return window.innerHeight;')) === height, { timeout: 10_000, what: `the page ${height} px tall` }).catch(async (e) => { console.error(e.message, await driver.executeScript('return [window.innerHeight, document.documentElement.scrollHeight];')); throw e; });
    // Sized once the page is complete: without a window manager, the window follows the page's
    // height as its cards arrive.
    await env.resizeWindow(window, WIDTH, HEIGHT);
    await waitFor(async () => (await driver.executeScript('return [window.innerWidth, window.innerHeight];')).join() === `${WIDTH},${HEIGHT}`, {
      timeout: TIMEOUT,
      what: `the page ${WIDTH} × ${HEIGHT} px`,
    });
    // Nothing focused or hovered: the picture shows the page at rest.
    await driver.executeScript('document.activeElement?.blur(); window.scrollTo(0, 0);');
    const written = [];
    for (const { file, mode } of PICTURES) {
      await chooseTheme(driver, mode);
      await driver.executeScript('document.activeElement?.blur();');
      const target = path.join(outDir, file);
      await pictureOfWholePage(driver, target);
      written.push(target);
    }
    await session.quit();
    return written;
  } finally {
    await env.cleanup();
    await dev.server.close();
  }
}

module.exports = { takeScreenshots, PICTURES };

if (require.main === module) {
  takeScreenshots(path.resolve(process.argv[2] ?? path.join(root, 'docs'))).then(
    (files) => console.log(files.join('\n')),
    (error) => {
      console.error(error);
      process.exit(1);
    },
  );
}
