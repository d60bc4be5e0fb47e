import { expect, test, type Page } from '@playwright/test';
import { strToU8, zipSync } from 'fflate';
import { AgentWorld, agentAvailable } from './agent';

// One story against one real Agent manager, step by step: each step builds on the one before.
test.describe.configure({ mode: 'serial' });
test.skip(!agentAvailable(), 'the Agent is not in this checkout');

let world: AgentWorld;
let page: Page;

test.beforeAll(async ({ browser }) => {
  world = new AgentWorld();
  await world.prepare();
  page = await browser.newPage();
  await world.routeAgent(page);
});

test.afterAll(async () => {
  await page?.close();
  await world?.stop();
});

const runtimeCard = () => page.locator('.runtime-card');
const extensionCard = () => page.locator('.extension-manager-card');

function extensionZip(version: string): Buffer {
  const manifest = {
    id: 'e2e-greeter',
    title: 'E2E Greeter',
    description: 'Says hello for the browser tests.',
    version,
    platforms: ['darwin', 'linux'],
    architectures: ['arm64', 'x64'],
    entry: 'index.js',
    tools: [{ name: 'greet', description: 'Greets.' }],
  };
  return Buffer.from(
    zipSync({
      'bwc-extension.json': strToU8(JSON.stringify(manifest)),
      'index.js': strToU8("module.exports = { tools: { greet: async () => 'hello' } };\n"),
    }),
  );
}

test('first paint comes before any status; the status fills the screen once the Agent is up', async () => {
  await page.goto('/');
  await expect(page.getByRole('heading', { name: '未连接' })).toBeVisible();
  await expect(page.getByText('正在获取设备信息…')).toBeVisible();
  await expect(runtimeCard().getByText('○ 已停止')).toBeVisible();
  await expect(page.getByRole('heading', { name: '配对当前设备' })).toBeVisible();

  await world.startManager();
  // The next poll (every 3 s) fills in the device; an unpaired device keeps the pairing card.
  await expect(page.getByText('正在获取设备信息…')).toHaveCount(0);
  const status = await (await world.request('/api/status')).json();
  await expect(page.locator('.device-card')).toContainText(status.device.id);
  await expect(page.locator('.device-card')).toContainText(status.device.name);
  await expect(page.getByRole('heading', { name: '配对当前设备' })).toBeVisible();
});

test('saves a server address', async () => {
  const field = page.getByRole('textbox', { name: '服务器地址（HTTP / HTTPS）' });
  await field.fill(`  ${world.devServerUrl}  `);
  await page.getByRole('button', { name: '保存地址' }).click();
  await expect(page.getByRole('status')).toHaveText(/^服务器地址已保存/);
  await expect(field).toHaveValue(world.devServerUrl);
  const status = await (await world.request('/api/status')).json();
  expect(status.device.serverUrl).toBe(world.devServerUrl);
});

test('pairs with the server and shows the connection', async () => {
  await page.getByPlaceholder('输入配对码').fill('WRONG-CODE');
  await page.getByRole('button', { name: '开始配对' }).click();
  await expect(page.locator('.pairing-card .error-line')).not.toBeEmpty();

  await page.getByPlaceholder('输入配对码').fill(await world.pairingCode());
  await page.getByRole('button', { name: '开始配对' }).click();
  await expect(page.getByRole('heading', { name: '配对当前设备' })).toHaveCount(0);
  await expect(page.getByRole('heading', { name: '已连接' })).toBeVisible({ timeout: 30_000 });
  await expect(runtimeCard().getByText('● 运行中')).toBeVisible();
});

test('stops and starts the Agent', async () => {
  await runtimeCard().getByRole('button', { name: '停止 Agent' }).click();
  await expect(runtimeCard().getByText('○ 已停止')).toBeVisible();
  await expect(runtimeCard().getByRole('button', { name: '启动 Agent' })).toBeVisible();
  await runtimeCard().getByRole('button', { name: '启动 Agent' }).click();
  await expect(runtimeCard().getByText('● 运行中')).toBeVisible();
  await expect(page.getByRole('heading', { name: '已连接' })).toBeVisible({ timeout: 30_000 });
});

test('installs an extension from a ZIP, trusts it and switches it on', async () => {
  await page.getByLabel('选择扩展 ZIP 安装包').setInputFiles({
    name: 'e2e-greeter.zip',
    mimeType: 'application/zip',
    buffer: extensionZip('1.0.0'),
  });
  const preview = page.locator('.extension-zip-preview');
  await expect(preview.getByText('新安装')).toBeVisible();
  await expect(preview.getByText('工具：greet')).toBeVisible();
  await preview.getByRole('button', { name: '确认安装' }).click();
  await expect(extensionCard().getByText('已安装 e2e-greeter · v1.0.0，请先审核代码，再点击下方「信任此版本」激活。')).toBeVisible();

  const tile = page.locator('.extension-tile', { hasText: 'E2E Greeter' });
  await expect(tile.getByText('待审批')).toBeVisible();
  await expect(tile.getByRole('switch', { name: '启用扩展 E2E Greeter' })).toBeDisabled();
  await tile.getByRole('button', { name: '信任此版本（E2E Greeter）' }).click();
  const confirmation = tile.getByRole('group', { name: '信任 E2E Greeter 当前版本' });
  await expect(confirmation).toContainText('本地源码：~/.brindlewood-console/extensions/e2e-greeter/');
  await confirmation.getByRole('button', { name: '确认信任此版本' }).click();
  // Trusted: the Agent may switch a freshly trusted extension on by itself.
  const tag = tile.locator('.tag');
  await expect(tag).toHaveText(/^(已信任|已运行)$/);
  await expect(tile.getByRole('group', { name: /当前版本$/ })).toHaveCount(0);

  const toggle = tile.getByRole('switch', { name: '启用扩展 E2E Greeter' });
  await expect(toggle).toBeEnabled();
  if ((await toggle.getAttribute('aria-checked')) === 'true') {
    await toggle.click();
    await expect(tag).toHaveText('已信任');
    await expect(toggle).toHaveAttribute('aria-checked', 'false');
  }
  await toggle.click();
  await expect(tag).toHaveText('已运行');
  await expect(toggle).toHaveAttribute('aria-checked', 'true');

  // The same package again is "already installed"; a newer one is an upgrade.
  await page.getByLabel('选择扩展 ZIP 安装包').setInputFiles({
    name: 'e2e-greeter-2.zip',
    mimeType: 'application/zip',
    buffer: extensionZip('2.0.0'),
  });
  await expect(preview.getByText('升级 · v1.0.0 → v2.0.0')).toBeVisible();
  await preview.getByRole('button', { name: '取消' }).click();
  await expect(preview).toHaveCount(0);
});

test('the log window shows the live log and keeps following it', async () => {
  await page.getByRole('button', { name: '查看原始日志' }).click();
  const view = page.locator('.log-view');
  await expect(view).not.toHaveText('等待日志…');
  const before = ((await view.textContent()) ?? '').split('\n').length;
  await world.request('/api/extensions/reload', { method: 'POST' });
  await expect.poll(async () => ((await view.textContent()) ?? '').split('\n').length).toBeGreaterThan(before);
  // Following the bottom: the view sits at its end.
  await expect
    .poll(() => view.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight))
    .toBeLessThan(24);
  expect(await page.evaluate(() => getComputedStyle(document.body).overflow)).toBe('hidden');
  await page.getByRole('button', { name: '关闭运行日志' }).click();
  await expect(view).toHaveCount(0);
});
