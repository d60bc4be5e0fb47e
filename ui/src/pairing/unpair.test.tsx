import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';
import { isOtherServer } from './serverIdentity';

afterEach(() => {
  vi.useRealTimers();
});

const unpairButton = () => screen.getByRole('button', { name: '解除配对' });
const dialog = () => screen.getByRole('alertdialog');
const addressField = () => screen.getByRole('textbox', { name: '服务器地址（HTTP / HTTPS）' }) as HTMLInputElement;
const UNREACHABLE =
  '无法连接服务器 10.0.0.5:8787（ECONNREFUSED），只在本机解除了配对：本机的设备令牌已删除，服务器上仍登记着此设备，可在服务器上将其移除';

/** A service whose device is paired until it is unpaired; `told` is what the server side heard. */
function pairedAgent({ told = true, connected = true } = {}) {
  let paired = true;
  const agent = new FakeAgent()
    .on('GET /api/status', () => ({ json: status({ paired, connected: paired && connected }) }))
    .on('POST /api/unpair', () => {
      paired = false;
      return { json: { paired: false, agentRunning: false, serverTold: told, note: told ? '已解除与服务器 10.0.0.5:8787 的配对' : UNREACHABLE } };
    })
    .on('POST /api/server-url', (request) => ({ json: { serverUrl: (request.body as { serverUrl: string }).serverUrl, agentRunning: false } }));
  return agent;
}

describe('unpairing', () => {
  it('asks, naming the server; Escape and 取消 close it and give the focus back', async () => {
    const agent = pairedAgent();
    const { user } = renderDashboard({ agent });
    await advance(0);
    expect(screen.queryByRole('heading', { name: '配对当前设备' })).toBeNull();

    for (const close of [() => user.keyboard('{Escape}'), () => user.click(within(dialog()).getByRole('button', { name: '取消' }))]) {
      await user.click(unpairButton());
      expect(dialog()).toHaveAccessibleName('解除配对');
      expect(dialog()).toHaveTextContent('解除此设备与服务器 10.0.0.5:8787 的配对？');
      expect(within(dialog()).getByRole('button', { name: '取消' })).toHaveFocus(); // the harmless choice first
      // The focus stays inside: Tab from the last button comes round to the first.
      await user.tab();
      await user.tab();
      expect(within(dialog()).getByRole('button', { name: '取消' })).toHaveFocus();
      await close();
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(unpairButton()).toHaveFocus();
    }
    expect(agent.sent('POST /api/unpair')).toEqual([]);
  });

  it('unpairs: the dialog closes, the pairing card comes back and takes the focus', async () => {
    const agent = pairedAgent();
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.click(unpairButton());
    await user.click(within(dialog()).getByRole('button', { name: '解除配对' }));
    await advance(0);
    expect(agent.sent('POST /api/unpair')).toHaveLength(1);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('heading', { name: '配对当前设备' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '解除配对' })).toBeNull();
    expect(screen.getByPlaceholderText('输入配对码')).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent('已解除与服务器 10.0.0.5:8787 的配对');
  });

  it('with the server away, warns first and then says that only this device forgot the pairing', async () => {
    const agent = pairedAgent({ told: false, connected: false });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.click(unpairButton());
    expect(dialog()).toHaveTextContent('当前未连接到服务器：如果无法通知服务器，只会在本机解除配对。');
    await user.click(within(dialog()).getByRole('button', { name: '解除配对' }));
    await advance(0);
    expect(within(dialog()).getByRole('alert')).toHaveTextContent(UNREACHABLE);
    expect(within(dialog()).getByRole('button', { name: '关闭' })).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByPlaceholderText('输入配对码')).toHaveFocus();
  });

  it('keeps the question open with the failure, and Escape does nothing while it runs', async () => {
    let release!: (reply: { status: number; json: unknown }) => void;
    const agent = pairedAgent().on('POST /api/unpair', () => new Promise((resolve) => (release = resolve)));
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.click(unpairButton());
    await user.click(within(dialog()).getByRole('button', { name: '解除配对' }));
    expect(within(dialog()).getByRole('button', { name: '正在解除配对…' })).toBeDisabled();
    await user.keyboard('{Escape}');
    expect(dialog()).toBeInTheDocument();
    release({ status: 500, json: { error: '无法保存解除配对的结果：配置文件无法读取，没有读取权限（EACCES）' } });
    await advance(0);
    expect(within(dialog()).getByRole('alert')).toHaveTextContent(
      '解除配对失败：无法保存解除配对的结果：配置文件无法读取，没有读取权限（EACCES）',
    );
    expect(within(dialog()).getByRole('button', { name: '解除配对' })).toBeEnabled();
  });
});

describe('a new address of another server', () => {
  it.each([
    ['another host', 'http://10.0.0.9:8787', true],
    ['another port', 'http://10.0.0.5:9000', true],
    ['https of the same host and port', 'https://10.0.0.5:8787/', false],
    ['another path on the same server', 'http://10.0.0.5:8787/devices', false],
    ['text that is no address', 'nonsense', false],
  ])('%s counts as another server: %s', (_, typed, other) => {
    expect(isOtherServer('http://10.0.0.5:8787', typed)).toBe(other);
  });

  it.each([
    ['仅保存地址', false],
    ['解除配对并保存', true],
  ])('asks whether to unpair first; %s', async (choice, unpairs) => {
    const agent = pairedAgent();
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.clear(addressField());
    await user.type(addressField(), 'http://10.0.0.9:8787');
    await user.click(screen.getByRole('button', { name: '保存地址' }));
    expect(dialog()).toHaveAccessibleName('更换服务器');
    expect(dialog()).toHaveTextContent('此设备已与服务器 10.0.0.5:8787 配对。新地址 10.0.0.9:8787 是另一台服务器');
    expect(agent.sent('POST /api/server-url')).toEqual([]);
    await user.click(within(dialog()).getByRole('button', { name: choice }));
    await advance(0);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(agent.sent('POST /api/unpair')).toHaveLength(unpairs ? 1 : 0);
    expect(agent.sent('POST /api/server-url').map((r) => r.body)).toEqual([{ serverUrl: 'http://10.0.0.9:8787' }]);
  });

  it('saves a path change of the same server without asking', async () => {
    const agent = pairedAgent();
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.type(addressField(), '/devices');
    await user.click(screen.getByRole('button', { name: '保存地址' }));
    await advance(0);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(agent.sent('POST /api/server-url')).toHaveLength(1);
  });
});
