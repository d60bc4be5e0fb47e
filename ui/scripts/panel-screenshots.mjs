// Screenshots of the macOS panels (permissions dialog, update manager) in both themes at 820 px
// and 600 px wide, the page told it runs on a Mac and a stand-in bridge answering. On demand:
//   node scripts/panel-screenshots.mjs [output folder]      (default: screenshots/)
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from '@playwright/test';
import { build, preview } from 'vite';

const uiDir = path.resolve(import.meta.dirname, '..');
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, 'screenshots'));
mkdirSync(outDir, { recursive: true });

function standIn(theme) {
  localStorage.setItem('bwc-theme', theme);
  Object.defineProperty(Navigator.prototype, 'platform', { configurable: true, get: () => 'MacIntel' });
  const held = {};
  window.release = (name) => held[name]?.();
  const wait = (name) => new Promise((resolve) => (held[name] = resolve));
  const answers = {
    'app:version': () => '0.1.5',
    'autostart:is_enabled': () => false,
    check_native: () => ({ supported: true, accessibility: 'granted', screen: 'denied', input: 'not-determined', camera: 'not-determined', microphone: 'granted' }),
    check_node: ({ target }) =>
      ({
        ssd: { status: 'unavailable', detail: '路径不存在：/Volumes/SSD' },
        desktop: { status: 'granted', detail: '已创建并删除测试文件。' },
        documents: { status: 'timeout', detail: '可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。' },
      })[target] ?? { status: 'granted' },
    'updater:check': () => ({ rid: 4, version: '0.2.0', currentVersion: '0.1.5', body: '更稳定的日志连接\n更快的扩展加载', date: null, rawJson: {} }),
    'updater:download': async ({ onEvent }) => {
      window.__bwcChannel(onEvent, { event: 'Started', data: { contentLength: 48 * 1024 * 1024 } });
      window.__bwcChannel(onEvent, { event: 'Progress', data: { chunkLength: 20 * 1024 * 1024 } });
      await wait('download');
      return 77;
    },
  };
  window.webkit = {
    messageHandlers: {
      bwc: {
        postMessage: async (message) => {
          const { cmd, args } = JSON.parse(message);
          return answers[cmd] ? answers[cmd](args ?? {}) : null;
        },
      },
    },
  };
}

await build({ root: uiDir, logLevel: 'warn' });
const server = await preview({ root: uiDir, preview: { port: 5174, strictPort: false, host: '127.0.0.1' }, logLevel: 'warn' });
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  for (const theme of ['light', 'dark']) {
    for (const width of [820, 600]) {
      const page = await browser.newPage({ viewport: { width, height: 900 }, deviceScaleFactor: 1 });
      const shot = (name) => page.screenshot({ path: path.join(outDir, `${name}-${theme}-${width}.png`) });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.addInitScript(standIn, theme);
      await page.route('http://127.0.0.1:43120/**', (route) => route.abort('connectionrefused'));
      await page.goto(url);

      await page.getByRole('button', { name: '权限检测' }).click();
      const permissions = page.getByRole('dialog', { name: '权限与诊断' });
      await permissions.getByRole('heading', { name: 'macOS 权限体检' }).waitFor();
      await shot('permissions-initial');
      await permissions.getByRole('button', { name: '检测全部权限' }).click();
      await permissions.getByText(/^检测暂停/).waitFor();
      await shot('permissions-paused');
      await permissions.locator('.permission-row', { hasText: '自定义路径' }).scrollIntoViewIfNeeded();
      await shot('permissions-files');
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: '打开更新管理' }).click();
      const updater = page.getByRole('dialog', { name: 'macOS 自更新' });
      await updater.getByRole('button', { name: '检查更新' }).click();
      await updater.getByText('可用版本 v0.2.0').waitFor();
      await shot('updater-available');
      await updater.getByRole('button', { name: '下载并验证' }).click();
      await updater.getByText(/MiB$/).waitFor();
      await shot('updater-downloading');
      await page.evaluate(() => window.release('download'));
      await updater.getByRole('button', { name: '安装并重启…' }).click();
      await updater.getByText('确定安装并重启 BWC？').waitFor();
      await shot('updater-confirm');
      await page.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${outDir}`);
