import { expect, test, type Page, type WebSocketRoute } from '@playwright/test';
import { handOutServiceKey } from './serviceKey';

// The interface in Chromium with the Agent's service out of reach (requests are refused here, so
// another Agent on this machine cannot interfere) and, where a test needs it, a log stream that
// the test itself serves.

async function agentUnreachable(page: Page) {
  await page.route('http://127.0.0.1:43120/**', (route) => route.abort('connectionrefused'));
}

async function logStream(page: Page): Promise<() => WebSocketRoute> {
  await handOutServiceKey(page, () => 'ab'.repeat(32)); // the stream opens only with a key
  // Playwright routes the page's own WebSockets, not a worker's: without workers the console
  // receives on the page (the worker is covered against the real Agent in agent.e2e.ts).
  await page.addInitScript(() => {
    delete (window as { Worker?: unknown }).Worker;
  });
  let current: WebSocketRoute | undefined;
  await page.routeWebSocket('ws://127.0.0.1:43120/api/logs/live', (socket) => {
    current = socket;
  });
  return () => {
    if (!current) throw new Error('the page has not connected to the log stream');
    return current;
  };
}

/** Two animation frames: scroll events and their state updates have been handled. */
const settle = (page: Page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const lines = (from: number, count: number) => Array.from({ length: count }, (_, index) => `line ${from + index}`);

test('first paint is the pre-status screen in the stored theme', async ({ page }) => {
  await agentUnreachable(page);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('bwc-theme', 'light');
      sessionStorage.setItem('seeded', '1');
    }
    document.addEventListener('DOMContentLoaded', () => {
      (window as unknown as { firstTheme: string | undefined }).firstTheme = document.documentElement.dataset.theme;
    });
  });
  await page.goto('/');
  expect(await page.evaluate(() => (window as unknown as { firstTheme: string }).firstTheme)).toBe('light');
  await expect(page).toHaveTitle('Brindlewood Console');
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
  await expect(page.getByRole('heading', { name: '未连接' })).toBeVisible();
  await expect(page.getByText('设备当前未连接')).toBeVisible();
  await expect(page.locator('.device-card')).toContainText('正在获取设备信息…');
  await expect(page.locator('.device-card')).not.toContainText('192.168.1.20:8787'); // no example as a value
  await expect(page.getByRole('button', { name: '启动 Agent' })).toBeVisible();
  await expect(page.getByText('暂无扩展。可以点击右上角「安装 ZIP」添加。')).toBeVisible();
});

test('the chosen theme survives a reload and draws the dark values', async ({ page }) => {
  await agentUnreachable(page);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto('/');
  const button = page.getByRole('button', { name: /^切换主题/ });
  await expect(button).toHaveAccessibleName('切换主题，当前为跟随系统');
  await button.click();
  await expect(button).toHaveAttribute('title', '当前主题：亮色，点击切换');
  await button.click();
  await expect(button).toHaveAccessibleName('切换主题，当前为深色');
  await page.reload();
  await expect(button).toHaveAccessibleName('切换主题，当前为深色');
  const state = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    mode: document.documentElement.dataset.themeMode,
    stored: localStorage.getItem('bwc-theme'),
    scheme: getComputedStyle(document.documentElement).colorScheme,
    background: getComputedStyle(document.body).backgroundColor,
  }));
  expect(state).toEqual({ theme: 'dark', mode: 'dark', stored: 'dark', scheme: 'dark', background: 'rgb(16, 21, 27)' });

  // Back to following the system, which is then switched to dark without a reload.
  await button.click();
  await expect(button).toHaveAccessibleName('切换主题，当前为跟随系统');
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
});

test('the log console keeps the newest 2000 lines and follows the bottom within 24 px', async ({ page }) => {
  await agentUnreachable(page);
  const stream = await logStream(page);
  await page.goto('/');
  await page.getByRole('button', { name: '查看原始日志' }).click();
  const view = page.locator('.log-view');
  await expect(view).toHaveText('等待日志…');

  await expect.poll(() => stream()).toBeTruthy();
  stream().send(JSON.stringify({ type: 'backlog', lines: lines(1, 5000) }));
  for (const line of lines(5001, 300)) stream().send(JSON.stringify({ type: 'line', line }));
  stream().send('plain words');
  await expect.poll(async () => (await view.textContent())?.split('\n').at(-1)).toBe('plain words');
  const shown = (await view.textContent())!.split('\n');
  expect(shown).toHaveLength(2000);
  expect(shown[0]).toBe('line 3302');
  // Drawn as 2000 lines of 12 px × 1.55, no blank line between the view's inner blocks.
  const height = await view.evaluate((element) => {
    const style = getComputedStyle(element);
    return element.scrollHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  });
  expect(Math.abs(height - 2000 * 12 * 1.55)).toBeLessThan(30);

  const distance = () => view.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
  await expect.poll(distance).toBeLessThan(24);

  await view.evaluate((element) => element.scrollBy(0, -200));
  await settle(page);
  const scrolledTo = await view.evaluate((element) => element.scrollTop);
  stream().send(JSON.stringify({ type: 'line', line: 'while reading' }));
  await expect(view).toContainText('while reading');
  expect(await view.evaluate((element) => element.scrollTop)).toBe(scrolledTo);

  await view.evaluate((element) => element.scrollBy(0, 1000));
  await settle(page);
  stream().send(JSON.stringify({ type: 'line', line: 'following again' }));
  await expect(view).toContainText('following again');
  await expect.poll(distance).toBeLessThan(24);

  expect(await page.evaluate(() => getComputedStyle(document.documentElement).overflow)).toBe('hidden');
  await page.getByRole('button', { name: '关闭运行日志' }).click();
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).overflow)).not.toBe('hidden');
});

test('narrow windows stack the run control and the quick actions', async ({ page }) => {
  await agentUnreachable(page);
  await page.setViewportSize({ width: 600, height: 900 });
  await page.goto('/');
  const column = await page.locator('.dashboard').boundingBox();
  expect(column!.width).toBe(584);
  const copy = await page.getByRole('button', { name: '复制设备 ID' }).boundingBox();
  const reveal = await page.getByRole('button', { name: '显示配置文件' }).boundingBox();
  expect(reveal!.x).toBe(copy!.x);
  expect(reveal!.y).toBeGreaterThan(copy!.y);
  const label = await page.locator('.agent-row .row-label').boundingBox();
  const badge = await page.locator('.agent-row .badge').boundingBox();
  expect(badge!.y).toBeGreaterThan(label!.y);
  expect(badge!.x).toBe(label!.x);

  await page.setViewportSize({ width: 820, height: 900 });
  expect((await page.locator('.dashboard').boundingBox())!.width).toBe(760);
});

test('transitions are off when the system asks for reduced motion', async ({ page }) => {
  await agentUnreachable(page);
  await page.goto('/');
  const duration = () => page.locator('.card').first().evaluate((element) => getComputedStyle(element).transitionDuration);
  expect(await duration()).toContain('0.16s');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  expect(await duration()).toMatch(/^0s(, 0s)*$/);
});

test('works from the keyboard', async ({ page }) => {
  await agentUnreachable(page);
  await page.goto('/');
  const contrastButton = page.getByRole('button', { name: '高对比度' });
  const themeButton = page.getByRole('button', { name: /^切换主题/ });
  const aboutButton = page.getByRole('button', { name: '关于 Brindlewood Console' });
  await expect(themeButton).toBeVisible();
  // The About button comes first; its dialog closes with Escape and gives the focus back.
  await page.keyboard.press('Tab');
  await expect(aboutButton).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog', { name: '关于 Brindlewood Console' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(aboutButton).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(contrastButton).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.locator('html')).toHaveAttribute('data-contrast', 'more');
  await expect(contrastButton).toHaveAttribute('aria-pressed', 'true');
  await page.keyboard.press('Tab');
  await expect(themeButton).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.locator('html')).toHaveAttribute('data-theme-mode', 'light');

  await page.getByPlaceholder('输入配对码').focus();
  await page.keyboard.type('CODE');
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: '开始配对' })).toBeFocused();

  const opener = page.getByRole('button', { name: '查看原始日志' });
  await opener.focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('.log-view')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(page.locator('.log-window')).toHaveCount(0);
  await expect(opener).toBeFocused();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: '关闭运行日志' }).focus();
  await page.keyboard.press('Space');
  await expect(page.locator('.log-window')).toHaveCount(0);
});
