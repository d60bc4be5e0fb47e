import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ExtensionEntry, PackageInspection } from '../agent/types';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';
import { UPGRADE_NOTE } from './ExtensionManagerCard';

afterEach(() => {
  vi.useRealTimers();
});

const entry = (overrides: Partial<ExtensionEntry>): ExtensionEntry => ({
  id: 'notes',
  title: 'Notes',
  description: 'Keeps notes',
  version: '1.0.0',
  enabled: false,
  approved: true,
  tools: [{ name: 'note_add' }],
  ...overrides,
});

const inspection = (overrides: Partial<PackageInspection> = {}): PackageInspection => ({
  title: 'Weather',
  version: '2.0.0',
  installedVersion: '1.0.0',
  operation: 'install',
  canInstall: true,
  sha256: 'ab'.repeat(32),
  platforms: ['darwin', 'linux'],
  architectures: ['arm64', 'x64'],
  currentPlatform: 'linux',
  currentArch: 'x64',
  tools: ['forecast', 'alerts'],
  ...overrides,
});

function agentWith(extensions: ExtensionEntry[], issues?: { id: string; error: string }[]) {
  return new FakeAgent()
    .on('GET /api/status', { json: status() })
    .on('GET /api/extensions', () => ({ json: { extensions, ...(issues ? { issues } : {}) } }));
}

const card = () => within(document.querySelector('.extension-manager-card') as HTMLElement);
const tiles = () => Array.from(document.querySelectorAll('.extension-tile')) as HTMLElement[];
const picker = () => screen.getByLabelText('选择扩展 ZIP 安装包') as HTMLInputElement;
const zip = (name: string, size: number) => new File([new Uint8Array(size)], name, { type: 'application/zip' });

async function start(agent: FakeAgent) {
  const rendered = renderDashboard({ agent });
  await advance(0);
  return rendered;
}

describe('extension list', () => {
  it('shows tiles with built-in texts, versions, state tags, tools and the enabled count', async () => {
    await start(
      agentWith([
        entry({ id: 'apply-patch', title: 'Server title', description: 'server text', enabled: true }),
        entry({ id: 'device-health', version: undefined, tools: [] }),
        entry({ id: 'weird', title: 'Weird', approved: false, enabled: true }),
      ]),
    );
    expect(card().getByText('3 个扩展 · 1 个已启用')).toBeInTheDocument();
    const [patch, health, weird] = tiles().map((tile) => within(tile));
    expect(tiles()[0].querySelector('.extension-title')).toHaveTextContent(/^文件补丁 \/ Apply Patch$/);
    expect(patch.getByText('Apply Patch')).toHaveAttribute('lang', 'en'); // English read as English
    expect(patch.getByText('使用 Codex 格式补丁新增、修改、移动或删除文件；支持跨平台操作和预览。')).toBeInTheDocument();
    expect(patch.queryByText('server text')).toBeNull();
    expect(patch.getByText('已运行')).toBeInTheDocument();
    expect(patch.getByRole('group', { name: '扩展工具名' })).toHaveTextContent('1 个工具note_add');
    // Named by the title shown, not the one the service sent.
    expect(patch.getByRole('switch', { name: '启用扩展 文件补丁 / Apply Patch' })).toHaveAttribute('aria-checked', 'true');
    expect(tiles()[1].querySelector('.extension-title')).toHaveTextContent(/^设备健康 \/ Device Health$/);
    expect(health.getByText('v—')).toBeInTheDocument();
    expect(health.getByText('已信任')).toBeInTheDocument();
    expect(weird.getByText('待审批')).toBeInTheDocument();
    expect(weird.getByRole('switch')).toBeDisabled();
    expect(weird.getByRole('button', { name: '信任此版本（Weird）' })).toBeInTheDocument();
  });

  it('shows issue lines with an empty list, and keeps the list when a poll fails', async () => {
    const agent = agentWith([], [{ id: 'broken', error: 'manifest.json missing' }]);
    await start(agent);
    expect(card().getByText('暂无扩展。可以点击右上角「安装 ZIP」添加。')).toBeInTheDocument();
    expect(card().getByText('broken: manifest.json missing')).toBeInTheDocument();

    agent.on('GET /api/extensions', { json: { extensions: [entry({})] } });
    await advance(4000);
    expect(tiles()).toHaveLength(1);
    expect(card().queryByText(/broken/)).toBeNull();
    agent.on('GET /api/extensions', { status: 500, json: {} });
    await advance(4000);
    expect(tiles()).toHaveLength(1);
    expect(card().queryByText('无法读取扩展工具列表')).toBeNull();
  });

  it('switches an extension with a percent-encoded id and reloads the list', async () => {
    const agent = agentWith([entry({ id: 'team/tools x' })]).on('POST /api/extensions/team%2Ftools%20x/enabled', { json: {} });
    const { user } = await start(agent);
    await user.click(screen.getByRole('switch', { name: '启用扩展 Notes' }));
    await advance(0);
    expect(agent.sent('POST /api/extensions/team%2Ftools%20x/enabled')[0].body).toEqual({ enabled: true });
    expect(agent.sent('GET /api/extensions')).toHaveLength(2);
  });

  it.each([
    ['switch, non-2xx', 'switch', { status: 503 }, '保存失败（503）'],
    ['switch, refused', 'switch', 'refused' as const, 'Failed to fetch'],
    ['reload, non-2xx', 'reload', { status: 500 }, '热重载失败（500）'],
    ['reload, refused', 'reload', 'refused' as const, 'Failed to fetch'],
  ])('shows the failure of %s on the error line and clears the busy mark', async (_, action, reply, text) => {
    const agent = agentWith([entry({})])
      .on('POST /api/extensions/notes/enabled', reply)
      .on('POST /api/extensions/reload', reply);
    const { user } = await start(agent);
    if (action === 'switch') await user.click(screen.getByRole('switch', { name: '启用扩展 Notes' }));
    else await user.click(card().getByRole('button', { name: /热重载/ }));
    await advance(0);
    expect(card().getByText(text)).toHaveClass('error-line');
    expect(card().getByRole('button', { name: /热重载/ })).toBeEnabled();
  });

  it('fails an operation whose closing list load fails', async () => {
    const agent = agentWith([entry({})]).on('POST /api/extensions/reload', { json: {} });
    const { user } = await start(agent);
    agent.on('GET /api/extensions', { status: 500 });
    await user.click(card().getByRole('button', { name: /热重载/ }));
    await advance(0);
    expect(card().getByText('无法读取扩展工具列表')).toBeInTheDocument();
  });
});

describe('trust', () => {
  const pending = entry({ id: 'weather', title: 'Weather', approved: false });

  it('confirms trust through the confirmation, then shows the entry trusted', async () => {
    let approved = false;
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status() })
      .on('GET /api/extensions', () => ({ json: { extensions: [{ ...pending, approved }] } }))
      .on('POST /api/extensions/weather/approve', () => {
        approved = true;
        return { json: { extensions: [{ ...pending, approved: true }] } };
      });
    const { user } = await start(agent);
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    const group = screen.getByRole('group', { name: '信任 Weather 当前版本' });
    expect(group).toHaveTextContent('本地源码：~/.brindlewood-console/extensions/weather/');
    expect(group).toHaveTextContent('请先检查此扩展的代码来源。');
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' })); // toggles closed
    expect(screen.queryByRole('group', { name: /当前版本$/ })).toBeNull();
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    // 取消 goes away with the confirmation: the focus goes back to the button that opened it.
    await user.click(within(screen.getByRole('group', { name: /当前版本$/ })).getByRole('button', { name: '取消' }));
    expect(screen.getByRole('button', { name: '信任此版本（Weather）' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    await user.click(within(screen.getByRole('group', { name: /当前版本$/ })).getByRole('button', { name: '确认信任此版本' }));
    await advance(0);
    expect(screen.queryByRole('group', { name: /当前版本$/ })).toBeNull();
    expect(within(tiles()[0]).getByText('已信任')).toBeInTheDocument();
    // The trust button is gone: the focus is on the switch, the next step.
    expect(screen.getByRole('switch', { name: '启用扩展 Weather' })).toBeEnabled();
    expect(screen.getByRole('switch', { name: '启用扩展 Weather' })).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent('已信任此版本');
  });

  it.each([
    ['a 200 whose list still shows it unapproved', { json: { extensions: [pending] } }, '服务端没有确认此扩展的信任状态，请检查本地扩展文件是否已变化'],
    ['a 200 that is not JSON', { text: 'ok' }, '服务端没有确认此扩展的信任状态，请检查本地扩展文件是否已变化'],
    ['a 500 with no JSON body', { status: 500, text: 'boom' }, '信任失败（HTTP 500）'],
    ['a 409 with an error', { status: 409, json: { error: '文件已变化' } }, '信任失败：文件已变化'],
    ['a refused connection', 'refused' as const, 'Failed to fetch'],
  ])('fails on %s and leaves the confirmation open', async (_, reply, text) => {
    const agent = agentWith([pending]).on('POST /api/extensions/weather/approve', reply);
    const { user } = await start(agent);
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    await user.click(screen.getByRole('button', { name: '确认信任此版本' }));
    await advance(0);
    expect(card().getByText(text)).toHaveClass('error-line');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('group', { name: '信任 Weather 当前版本' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    expect(card().queryByText(text)).toBeNull(); // the trust button empties the error line
  });

  it('reads 正在信任… and disables the other buttons while trusting', async () => {
    let release!: () => void;
    const agent = agentWith([pending, entry({})]).on(
      'POST /api/extensions/weather/approve',
      () => new Promise((resolve) => (release = () => resolve({ json: { extensions: [{ ...pending, approved: true }] } }))),
    );
    const { user } = await start(agent);
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    await user.click(screen.getByRole('button', { name: '确认信任此版本' }));
    expect(screen.getByRole('button', { name: '正在信任…' })).toBeDisabled();
    expect(within(screen.getByRole('group', { name: /当前版本$/ })).getByRole('button', { name: '取消' })).toBeDisabled();
    expect(screen.getByRole('switch', { name: '启用扩展 Notes' })).toBeDisabled();
    expect(card().getByRole('button', { name: /安装 ZIP/ })).toBeDisabled();
    release();
    await advance(0);
    expect(screen.getByRole('switch', { name: '启用扩展 Notes' })).toBeEnabled();
  });
});

describe('names that try to read as others', () => {
  // Shown as is, the override would make the title read "Calm Noisy".
  const spoof = entry({
    id: 'spoof',
    title: 'Calm \u202eysioN\u202c',
    description: 'Quiet\u2067 tool\u2069\u200f',
    approved: false,
    tools: [{ name: 'read\u202e_file' }, { name: '\u2066list\u0007' }],
  });

  it('strips their controls and isolates them in the list and in the trust confirmation', async () => {
    const { user } = await start(agentWith([spoof]));
    const tile = tiles()[0];
    const title = tile.querySelector('.extension-title') as HTMLElement;
    expect(title).toHaveTextContent(/^Calm ysioN$/);
    expect(title).toHaveAttribute('dir', 'auto');
    expect(within(tile).getByText('Quiet tool')).toHaveClass('extension-description');
    const chips = Array.from(tile.querySelectorAll('.tool-chip'));
    expect(chips.map((chip) => chip.textContent)).toEqual(['read_file', 'list']);
    expect(chips.map((chip) => chip.getAttribute('dir'))).toEqual(['auto', 'auto']);
    expect(screen.getByRole('switch', { name: '启用扩展 Calm ysioN' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '信任此版本（Calm ysioN）' }));
    expect(screen.getByRole('group', { name: '信任 Calm ysioN 当前版本' })).toBeInTheDocument();
  });

  it('strips and isolates them in a package\'s preview', async () => {
    const agent = agentWith([]).on('POST /api/extensions/package/inspect', {
      json: inspection({ title: 'Weather\u202e', tools: ['fore\u202ecast', 'alerts\u2069'] }),
    });
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 100));
    await advance(0);
    const preview = document.querySelector('.extension-zip-preview') as HTMLElement;
    expect(preview.querySelector('.zip-title strong')).toHaveTextContent(/^Weather$/);
    const tools = preview.querySelectorAll('.zip-line')[1];
    expect(tools).toHaveTextContent(/^工具：forecast、alerts$/);
    expect(Array.from(tools.querySelectorAll('bdi')).map((name) => name.textContent)).toEqual(['forecast', 'alerts']);
  });
});

describe('packages', () => {
  it.each([
    ['an upper-case .ZIP of exactly 5 MiB is inspected', 'PLUGIN.ZIP', 5242880, true],
    ['one byte more is refused without a request', 'plugin.zip', 5242881, false],
    ['a name without .zip is refused', 'plugin.tar', 10, false],
  ])('%s', async (_, name, size, sent) => {
    const agent = agentWith([]).on('POST /api/extensions/package/inspect', { json: inspection() });
    const { user } = await start(agent);
    await user.upload(picker(), zip(name, size));
    await advance(0);
    expect(agent.sent('POST /api/extensions/package/inspect')).toHaveLength(sent ? 1 : 0);
    const preview = within(document.querySelector('.extension-zip-preview') as HTMLElement);
    expect(preview.getByText(name)).toBeInTheDocument();
    if (sent) {
      const request = agent.sent('POST /api/extensions/package/inspect')[0];
      expect(request.headers['content-type']).toBe('application/zip');
      expect((request.body as Blob).size).toBe(size);
      expect(preview.getByText('新安装')).toBeInTheDocument();
    } else {
      expect(card().getByText('请选择不超过 5 MiB 的 ZIP 扩展包')).toBeInTheDocument();
      expect(preview.queryByRole('button')).toBeNull();
    }
  });

  it.each([
    ['install', true, '新安装', '确认安装', true],
    ['upgrade', true, '升级 · v1.0.0 → v2.0.0', '确认升级', true],
    ['already-installed', true, '已安装相同版本', '确认安装', true],
    ['downgrade', false, '低版本禁止覆盖', '确认安装', false],
    ['install', false, '新安装', '确认安装', false],
    ['wrong-platform', false, '平台不兼容', '确认安装', false],
  ])('an inspection with operation %s and canInstall %s shows %s', async (operation, canInstall, tag, confirm, enabled) => {
    const agent = agentWith([]).on('POST /api/extensions/package/inspect', { json: inspection({ operation, canInstall }) });
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 100));
    await advance(0);
    const preview = within(document.querySelector('.extension-zip-preview') as HTMLElement);
    expect(preview.getByText(tag)).toHaveClass(canInstall ? 'tag-good' : 'tag-bad');
    expect(preview.getByText('支持：darwin / linux · 架构：arm64 / x64 · 当前：linux/x64')).toBeInTheDocument();
    expect(preview.getByText((_, element) => element?.tagName === 'P' && element.textContent === '工具：forecast、alerts')).toBeInTheDocument();
    expect(preview.getByRole('button', { name: confirm })).toHaveProperty('disabled', !enabled);
    // Only an upgrade replaces trusted code: its preview says the new tools wait for a new trust.
    expect(preview.queryByText(UPGRADE_NOTE) !== null).toBe(operation === 'upgrade');
  });

  it('installs with the hash header, shows the message, reloads, and forgets the file', async () => {
    const agent = agentWith([])
      .on('POST /api/extensions/package/inspect', { json: inspection() })
      .on('POST /api/extensions/package/install', { json: { id: 'weather', version: '2.0.0' } });
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 300));
    await advance(0);
    await user.click(screen.getByRole('button', { name: '确认安装' }));
    await advance(0);
    const request = agent.sent('POST /api/extensions/package/install')[0];
    expect(request.headers['x-bwc-package-sha256']).toBe('ab'.repeat(32));
    expect(request.headers['content-type']).toBe('application/zip');
    expect((request.body as Blob).size).toBe(300);
    expect(card().getByText('已安装 weather · v2.0.0，请先审核代码，再点击下方「信任此版本」激活。')).toBeInTheDocument();
    expect(document.querySelector('.extension-zip-preview')).toBeNull();
    expect(picker().value).toBe('');
    expect(agent.sent('GET /api/extensions')).toHaveLength(2);
  });

  it('takes the installed notice away once that version is trusted, and not before', async () => {
    const notice = '已安装 weather · v2.0.0，请先审核代码，再点击下方「信任此版本」激活。';
    const weather = entry({ id: 'weather', title: 'Weather', version: '2.0.0', approved: false });
    let listed: ExtensionEntry[] = [];
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status() })
      .on('GET /api/extensions', () => ({ json: { extensions: listed } }))
      .on('POST /api/extensions/package/inspect', { json: inspection() })
      .on('POST /api/extensions/package/install', () => {
        listed = [weather];
        return { json: { id: 'weather', version: '2.0.0' } };
      })
      .on('POST /api/extensions/weather/approve', () => {
        listed = [{ ...weather, approved: true }];
        return { json: { extensions: listed } };
      });
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 300));
    await advance(0);
    await user.click(screen.getByRole('button', { name: '确认安装' }));
    await advance(0);
    await advance(4000); // a list poll that still shows it untrusted keeps the notice
    expect(card().getByText(notice)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    await user.click(within(screen.getByRole('group', { name: /当前版本$/ })).getByRole('button', { name: '确认信任此版本' }));
    await advance(0);
    expect(card().queryByText(notice)).toBeNull();
  });

  it.each([
    ['inspect', 'a service error', { status: 400, json: { error: '不是有效的 ZIP' } }, '不是有效的 ZIP'],
    ['inspect', 'no error text', { status: 400, json: {} }, 'ZIP 校验失败'],
    ['inspect', 'a reply that is not JSON', { status: 200, text: '<html>' }, 'JSON'],
    ['install', 'a service error', { status: 409, json: { error: '哈希不一致' } }, '哈希不一致'],
    ['install', 'no error text', { status: 500, json: {} }, '扩展安装失败'],
    ['install', 'a refused connection', 'refused' as const, 'Failed to fetch'],
  ])('a failed %s with %s shows its message and keeps the file', async (step, _, reply, text) => {
    const agent = agentWith([])
      .on('POST /api/extensions/package/inspect', step === 'inspect' ? reply : { json: inspection() })
      .on('POST /api/extensions/package/install', reply);
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 10));
    await advance(0);
    if (step === 'install') {
      await user.click(screen.getByRole('button', { name: '确认安装' }));
      await advance(0);
      expect(screen.getByRole('button', { name: '确认安装' })).toBeEnabled(); // preview stays
    }
    expect(document.querySelector('.package-message')!.textContent).toContain(text);
    expect(screen.getByText('w.zip')).toBeInTheDocument();
  });

  it('shows 正在检查扩展包… while inspecting; a new choice empties the message; 取消 clears the file', async () => {
    let release!: () => void;
    const agent = agentWith([]).on(
      'POST /api/extensions/package/inspect',
      () => new Promise((resolve) => (release = () => resolve({ status: 400, json: { error: '坏包' } }))),
    );
    const { user } = await start(agent);
    await user.upload(picker(), zip('w.zip', 10));
    expect(screen.getByText('正在检查扩展包…')).toBeInTheDocument();
    expect(card().getByRole('button', { name: /安装 ZIP/ })).toBeDisabled();
    release();
    await advance(0);
    expect(card().getByText('坏包')).toBeInTheDocument();

    agent.on('POST /api/extensions/package/inspect', { json: inspection() });
    await user.upload(picker(), zip('v.zip', 10));
    await advance(0);
    expect(card().queryByText('坏包')).toBeNull();
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(document.querySelector('.extension-zip-preview')).toBeNull();
    expect(picker().value).toBe('');
  });

  it('opens and closes the help note', async () => {
    const { user } = await start(agentWith([]));
    await user.click(card().getByRole('button', { name: '查看扩展安装与安全说明' }));
    expect(card().getByText(/^安装位置：~\/.brindlewood-console\/extensions\/。/)).toBeInTheDocument();
    await user.click(card().getByRole('button', { name: '收起扩展安装与安全说明' }));
    expect(card().queryByText(/^安装位置/)).toBeNull();
  });
});

describe('removing an extension, and reviewing one before trusting it', () => {
  const installed = () => [
    entry({ id: 'apply-patch', builtin: true }),
    entry({ id: 'device-health', builtin: true }),
    entry({ id: 'notes', title: 'Notes', builtin: false }),
  ];

  it('offers 移除 for installed extensions alone, asks, removes, and moves the focus on', async () => {
    let list = installed();
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status() })
      .on('GET /api/extensions', () => ({ json: { extensions: list } }))
      .on('POST /api/extensions/notes/remove', () => {
        list = list.filter((e) => e.id !== 'notes');
        return { json: { extensions: list } };
      });
    const { user } = await start(agent);
    expect(tiles().map((tile) => within(tile).queryByRole('button', { name: /^移除/ }) !== null)).toEqual([false, false, true]);

    const remove = screen.getByRole('button', { name: '移除（Notes）' });
    await user.click(remove);
    const dialog = screen.getByRole('alertdialog', { name: '移除扩展' });
    expect(dialog).toHaveTextContent('移除 Notes v1.0.0？');
    expect(dialog).toHaveTextContent('~/.brindlewood-console/extensions/notes/');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(remove).toHaveFocus();
    expect(agent.sent('POST /api/extensions/notes/remove')).toEqual([]);

    await user.click(remove);
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '移除' }));
    await advance(0);
    expect(agent.sent('POST /api/extensions/notes/remove')).toHaveLength(1);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(tiles()).toHaveLength(2);
    expect(screen.getByRole('button', { name: '安装 ZIP' })).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent('已移除扩展');
  });

  it.each([
    ['the service error', { status: 500, json: { error: '无法保存扩展移除：磁盘空间不足（ENOSPC）' } }, '无法保存扩展移除：磁盘空间不足（ENOSPC）'],
    ['no error text', { status: 409, text: '' }, '移除失败（HTTP 409）'],
  ])('keeps the question open with %s', async (_, reply, text) => {
    const agent = agentWith(installed()).on('POST /api/extensions/notes/remove', reply);
    const { user } = await start(agent);
    await user.click(screen.getByRole('button', { name: '移除（Notes）' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '移除' }));
    await advance(0);
    expect(within(screen.getByRole('alertdialog')).getByRole('alert')).toHaveTextContent(text);
    expect(tiles()).toHaveLength(3);
  });

  it('opens the folder of an extension awaiting trust, and says why when it cannot', async () => {
    const agent = agentWith([entry({ id: 'weather', title: 'Weather', approved: false, builtin: false })]).on(
      'POST /api/extensions/weather/reveal',
      { json: { ok: true } },
    );
    const { user } = await start(agent);
    await user.click(screen.getByRole('button', { name: '信任此版本（Weather）' }));
    const confirmation = within(screen.getByRole('group', { name: /当前版本$/ }));
    await user.click(confirmation.getByRole('button', { name: '在文件管理器中打开' }));
    await advance(0);
    expect(agent.sent('POST /api/extensions/weather/reveal')).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('已在文件管理器中打开扩展文件夹');

    agent.on('POST /api/extensions/weather/reveal', { status: 500, json: { error: '无法打开扩展文件夹（ENOENT）' } });
    await user.click(confirmation.getByRole('button', { name: '在文件管理器中打开' }));
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('无法打开扩展文件夹（ENOENT）');
  });
});
