import { expect, test, type Page } from '@playwright/test';

// The macOS panels in Chromium: the page is told it runs on a Mac, and a stand-in for the native
// bridge answers the panels' commands and services. The Agent's service is out of reach.

/** Installed before the page's own scripts: a Mac platform and the stand-in message handler. */
function standIn() {
  type Call = { cmd: string; args: Record<string, unknown> };
  const page = window as unknown as {
    calls: Call[];
    release: Record<string, () => void>;
    __bwcChannel?: (id: number, event: unknown) => void;
    webkit: unknown;
  };
  Object.defineProperty(Navigator.prototype, 'platform', { configurable: true, get: () => 'MacIntel' });
  page.calls = [];
  page.release = {};
  /** An answer that waits until the test calls release[name](). */
  const heldUntilReleased = (name: string) => new Promise<void>((resolve) => (page.release[name] = resolve));
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    'app:version': () => '0.1.5',
    check_native: () => ({
      supported: true,
      accessibility: 'granted',
      screen: 'denied',
      input: 'not-determined',
      camera: 'not-determined',
      microphone: 'granted',
    }),
    check_node: async ({ target }) => {
      if (target !== 'documents') return { status: 'granted', detail: '已创建并删除测试文件。' };
      await heldUntilReleased('documents');
      return { status: 'timeout', detail: '可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。' };
    },
    'updater:check': () => ({
      rid: 4,
      version: '0.2.0',
      currentVersion: '0.1.5',
      body: '更稳定的日志连接\n更快的扩展加载',
      date: '2026-12-15T08:00:00Z',
      rawJson: {},
    }),
    'updater:download': async ({ onEvent }) => {
      const send = (event: unknown) => page.__bwcChannel!(onEvent as number, event);
      send({ event: 'Started', data: { contentLength: 10 * 1024 * 1024 } });
      send({ event: 'Progress', data: { chunkLength: 5 * 1024 * 1024 } });
      await heldUntilReleased('download');
      send({ event: 'Progress', data: { chunkLength: 5 * 1024 * 1024 } });
      send({ event: 'Finished' });
      return 77;
    },
    'process:restart': () => new Promise(() => {}), // the application would end here
  };
  page.webkit = {
    messageHandlers: {
      bwc: {
        postMessage: async (message: string) => {
          const call = JSON.parse(message) as Call;
          page.calls.push(call);
          const answer = answers[call.cmd];
          return answer ? answer(call.args ?? {}) : null;
        },
      },
    },
  };
}

async function openAsMac(page: Page, requested: string[] = []) {
  await page.route('http://127.0.0.1:43120/**', (route) => route.abort('connectionrefused'));
  await page.context().addInitScript(standIn);
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await page.goto('/');
}

const calls = (page: Page) => page.evaluate(() => (window as unknown as { calls: { cmd: string; args: object }[] }).calls);
const release = (page: Page, name: string) =>
  page.evaluate((held) => (window as unknown as { release: Record<string, () => void> }).release[held](), name);
const chunk = (requested: string[], name: string, kind: string) =>
  requested.some((path) => path.includes(`/${name}-`) && path.endsWith(kind));

test('the permissions dialog loads its panel on first use and pauses a check-all at a time-out', async ({ page }) => {
  const requested: string[] = [];
  await openAsMac(page, requested);
  const opener = page.getByRole('button', { name: '权限检测' });
  await expect(opener).toBeVisible();
  expect(chunk(requested, 'MacPermissionsPanel', '.js')).toBe(false);

  await opener.click();
  const dialog = page.getByRole('dialog', { name: '权限与诊断' });
  await expect(dialog.getByRole('heading', { name: 'macOS 权限体检' })).toBeVisible();
  expect(chunk(requested, 'MacPermissionsPanel', '.js')).toBe(true);
  expect(chunk(requested, 'MacPermissionsPanel', '.css')).toBe(true);
  await expect(dialog.locator('.permission-summary')).toContainText('0 / 14已通过检测尚未检测点击“检测全部权限”开始检查');
  const panelCommands = ['check_native', 'check_node', 'request_native', 'open_privacy_settings'];
  expect((await calls(page)).filter((call) => panelCommands.includes(call.cmd))).toEqual([]);

  const checkAll = dialog.getByRole('button', { name: '检测全部权限' });
  await checkAll.click();
  const status = dialog.getByRole('status');
  await expect(status).toHaveText('正在检查文件访问：文稿（3/9）');
  await expect(dialog.getByRole('button', { name: '检测中…' })).toBeDisabled();
  await expect(dialog.getByRole('button', { name: '请求授权' }).first()).toBeDisabled();
  await release(page, 'documents');

  await expect(status).toHaveText('检测暂停：可能有 macOS 文件访问提示等待处理。处理提示后，再次点击“检测全部权限”。');
  await expect(checkAll).toBeEnabled();
  const probed = (await calls(page)).filter((call) => call.cmd === 'check_node').map((call) => call.args);
  expect(probed).toEqual([
    { target: 'ssd', path: '' },
    { target: 'desktop', path: '' },
    { target: 'documents', path: '' },
  ]);
  await expect(dialog.locator('.permission-count-value')).toHaveText('4');
  await expect(dialog.locator('.permission-summary')).toContainText('权限状态可见最近检测：');
  const documentsRow = dialog.locator('.permission-row', { hasText: '文稿' });
  await expect(documentsRow.locator('.permission-status')).toHaveText('等待超时');
  await expect(documentsRow.locator('.permission-status')).toHaveCSS('color', 'rgb(163, 107, 24)');
  await expect(dialog.locator('.permission-row', { hasText: '下载' }).locator('.permission-status')).toHaveText('未检测');
  await expect(dialog.locator('.permission-row', { hasText: '屏幕录制' }).locator('.permission-status')).toHaveCSS(
    'color',
    'rgb(174, 65, 65)',
  );
  await expect(dialog.locator('.permission-row', { hasText: '辅助功能' }).getByRole('button', { name: '请求授权' })).toHaveCount(0);

  // Hidden, not removed: the results are there when it is shown again.
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
  await opener.click();
  await expect(documentsRow.locator('.permission-status')).toHaveText('等待超时');
});

test('an update is checked, downloaded with progress and waits for the confirmation', async ({ page }) => {
  const requested: string[] = [];
  await openAsMac(page, requested);
  const trigger = page.getByRole('button', { name: '打开更新管理' });
  await expect(trigger).toHaveText('更新');
  expect(chunk(requested, 'MacUpdater', '.css')).toBe(true);

  await trigger.click();
  const dialog = page.getByRole('dialog', { name: 'macOS 自更新' });
  await expect(dialog).toContainText('当前版本 v0.1.5 · 稳定通道');
  await dialog.getByRole('button', { name: '检查更新' }).click();
  await expect(dialog.getByRole('status')).toHaveText('发现可用更新，等待你确认下载。');
  await expect(dialog).toContainText('可用版本 v0.2.0');
  await expect(trigger).toHaveText('新版本');

  await dialog.getByRole('button', { name: '下载并验证' }).click();
  await expect(dialog.locator('.mac-updater-progress-text')).toHaveText('50% · 5 / 10 MiB');
  const track = await dialog.locator('.mac-updater-track').evaluate((element) => element.getBoundingClientRect().width);
  await expect.poll(async () => {
    const width = await dialog.locator('.mac-updater-fill').evaluate((element) => element.getBoundingClientRect().width);
    return Math.round((width / track) * 100);
  }).toBe(50);
  await expect(dialog.getByRole('button', { name: '关闭更新管理' })).toBeDisabled();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeVisible();
  await release(page, 'download');

  await expect(dialog.getByRole('status')).toHaveText('下载完成，更新包已通过 minisign 签名校验。可选择安装并重启。');
  await expect(dialog.getByRole('button', { name: '检查更新' })).toBeDisabled();
  await dialog.getByRole('button', { name: '安装并重启…' }).click();
  await expect(dialog).toContainText('确定安装并重启 BWC？');
  await dialog.getByRole('button', { name: '确认安装并重启' }).click();
  await expect(dialog.getByRole('status')).toHaveText('正在安装已签名更新包，请勿强制关闭应用…');
  await expect.poll(async () => (await calls(page)).slice(-3)).toEqual([
    { cmd: 'updater:install', args: { rid: 4, bytesRid: 77 } },
    { cmd: 'prepare_updater_restart', args: {} },
    { cmd: 'process:restart', args: {} },
  ]);
  expect((await calls(page)).filter((call) => call.cmd === 'updater:download')).toEqual([
    { cmd: 'updater:download', args: { rid: 4, onEvent: expect.any(Number) } },
  ]);
});

test('elsewhere than on a Mac neither panel exists nor loads', async ({ page }) => {
  const requested: string[] = [];
  await page.route('http://127.0.0.1:43120/**', (route) => route.abort('connectionrefused'));
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await page.goto('/');
  await expect(page.getByRole('button', { name: /^切换主题/ })).toBeVisible();
  await expect(page.getByRole('button', { name: '权限检测' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: '打开更新管理' })).toHaveCount(0);
  expect(requested.filter((path) => /Mac(Updater|PermissionsPanel)/.test(path))).toEqual([]);
});

test.describe('narrow windows', () => {
  test.use({ viewport: { width: 600, height: 800 } });

  test('the permissions dialog fills the window and the title-bar controls show icons only', async ({ page }) => {
    await openAsMac(page);
    const opener = page.getByRole('button', { name: '权限检测' });
    await expect(opener).toBeVisible();
    expect((await opener.boundingBox())!.width).toBe(36);
    expect((await page.getByRole('button', { name: '打开更新管理' }).boundingBox())!.width).toBe(36);
    await opener.click();
    const dialog = page.getByRole('dialog', { name: '权限与诊断' });
    await expect(dialog.getByRole('heading', { name: 'macOS 权限体检' })).toBeVisible();
    expect(await dialog.boundingBox()).toEqual({ x: 0, y: 0, width: 600, height: 800 });
    // Rows put their buttons under the text, aligned left.
    const row = dialog.locator('.permission-row').first();
    const title = await row.locator('.permission-title').boundingBox();
    const settings = await row.getByRole('button', { name: /系统设置/ }).boundingBox();
    expect(settings!.y).toBeGreaterThan(title!.y);
  });
});
