// Screenshots of the interface in both themes at 820 px and 600 px wide, with an Agent stand-in
// answering from demo data (page routes, no network). Run on demand:
//   node scripts/screenshots.mjs [output folder]      (default: screenshots/)
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from '@playwright/test';
import { build, preview } from 'vite';

const uiDir = path.resolve(import.meta.dirname, '..');
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, 'screenshots'));
mkdirSync(outDir, { recursive: true });

const status = {
  connected: true,
  paired: true,
  agentRunning: true,
  device: { name: 'studio-workstation', id: 'd7c1e0a4-58b2-4f0e-9a61-2b7f43c9e815', server: '192.168.1.20:8787', serverUrl: 'http://192.168.1.20:8787' },
  proxy: { mode: 'manual', url: 'http://proxy.example.com:3128', username: 'alice', hasPassword: true, via: 'proxy.example.com:3128' },
  activities: [
    { time: '09:42:18', text: 'Agent 已连接到服务器' },
    { time: '09:42:11', text: '已启用扩展 hello-tools' },
    { time: '09:40:03', text: 'Agent 已启动' },
  ],
};
const extensions = {
  extensions: [
    { id: 'device-health', title: 'Device Health', description: '', version: '1.0.0', enabled: true, approved: true, tools: [{ name: 'device_health' }] },
    { id: 'apply-patch', title: 'Apply Patch', description: '', version: '1.0.0', enabled: true, approved: true, tools: [{ name: 'apply_patch' }] },
    { id: 'hello-tools', title: 'Hello Tools', description: 'A small example extension: greets someone and tells the time.', version: '1.2.0', enabled: false, approved: false, tools: [{ name: 'hello' }, { name: 'clock' }] },
  ],
  issues: [],
};
const backlog = Array.from({ length: 60 }, (_, index) => `2026-12-15T09:${String(40 + Math.floor(index / 30)).padStart(2, '0')}:${String(index % 60).padStart(2, '0')}.120Z [agent] heartbeat ok · tools=4 · latency=${12 + (index % 7)}ms`);

await build({ root: uiDir, logLevel: 'warn' });
const server = await preview({ root: uiDir, preview: { port: 5174, strictPort: false, host: '127.0.0.1' }, logLevel: 'warn' });
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  for (const theme of ['light', 'dark']) {
    for (const width of [820, 600, 520]) {
      const page = await browser.newPage({ viewport: { width, height: 900 }, deviceScaleFactor: 1 });
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.addInitScript((mode) => localStorage.setItem('bwc-theme', mode), theme);
      // The console's part: it hands the page the Agent service's key; the routes below ignore it.
      await page.addInitScript(() => {
        const postMessage = async (message) => {
          if (JSON.parse(message).cmd === 'agent_key') return 'ab'.repeat(32);
          throw new Error('not available here');
        };
        Object.defineProperty(window, 'webkit', { value: { messageHandlers: { bwc: { postMessage } } } });
      });
      await page.route('http://127.0.0.1:43120/**', (route) => {
        const pathname = new URL(route.request().url()).pathname;
        const body = pathname === '/api/status' ? status : pathname === '/api/extensions' ? extensions : {};
        return route.fulfill({ json: body });
      });
      await page.routeWebSocket('ws://127.0.0.1:43120/api/logs/live', (socket) => {
        socket.send(JSON.stringify({ type: 'backlog', lines: backlog }));
      });
      await page.goto(url);
      await page.getByText('studio-workstation').first().waitFor();
      await page.getByText('hello-tools').first().waitFor().catch(() => {});
      await page.screenshot({ path: path.join(outDir, `dashboard-${theme}-${width}.png`), fullPage: true });
      await page.getByRole('button', { name: '信任此版本' }).click();
      await page.screenshot({ path: path.join(outDir, `extensions-${theme}-${width}.png`), fullPage: true });
      await page.getByRole('button', { name: '查看原始日志' }).click();
      await page.locator('.log-view').getByText('heartbeat').first().waitFor();
      await page.screenshot({ path: path.join(outDir, `log-${theme}-${width}.png`) });
      await page.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${outDir}`);
