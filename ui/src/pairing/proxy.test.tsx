import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProxyStatus } from '../agent/types';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

const proxyStatus = (overrides: Partial<ProxyStatus> = {}): ProxyStatus => ({
  mode: 'system',
  url: null,
  username: null,
  hasPassword: false,
  via: null,
  ...overrides,
});
const mode = (name: string) => screen.getByRole('radio', { name }) as HTMLInputElement;
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: /保存代理设置|保存中…/ });
const connectionLine = () => document.querySelector('.server-card .connection-line');

describe('the server card\'s proxy', () => {
  it.each([
    [proxyStatus(), '跟随系统', '直接连接'],
    [proxyStatus({ via: '10.0.0.9:3128' }), '跟随系统', '经代理 10.0.0.9:3128 连接'],
    [proxyStatus({ mode: 'none' }), '不使用代理', '直接连接'],
  ])('shows the saved choice and how the server is reached (%#)', async (proxy, checked, line) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status({ proxy }) });
    renderDashboard({ agent });
    await advance(0);
    expect(mode(checked)).toBeChecked();
    expect(connectionLine()).toHaveTextContent(line);
    expect(screen.queryByLabelText('代理地址（HTTP / HTTPS）')).not.toBeInTheDocument();
  });

  it('saves a manual proxy with its password once, and keeps the saved password unless one is typed', async () => {
    let proxy = proxyStatus();
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: status({ proxy }) }))
      .on('POST /api/proxy', (request) => {
        const body = request.body as { url: string; username: string };
        proxy = proxyStatus({ mode: 'manual', url: body.url, username: body.username, hasPassword: true, via: 'proxy.corp:3128' });
        return { json: proxy };
      });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.click(mode('手动'));
    expect(saveButton()).toBeDisabled(); // no address yet
    await user.type(field('代理地址（HTTP / HTTPS）'), ' http://proxy.corp:3128 ');
    await user.type(field('用户名（可选）'), 'alice');
    await user.type(field('密码（可选）'), 's3cret');
    await user.click(saveButton());
    await advance(0);
    expect(agent.sent('POST /api/proxy')[0].body).toEqual({ mode: 'manual', url: 'http://proxy.corp:3128', username: 'alice', password: 's3cret' });
    expect(document.querySelector('.proxy-settings + .status-line')).toHaveTextContent('代理设置已保存');
    expect(connectionLine()).toHaveTextContent('经代理 proxy.corp:3128 连接');
    // The password is not kept on the page: the field is empty and says one is saved.
    expect(field('密码（可选）').value).toBe('');
    expect(field('密码（可选）').placeholder).toBe('已保存，不修改请留空');

    await user.click(saveButton());
    await advance(0);
    expect(agent.sent('POST /api/proxy')[1].body).toEqual({ mode: 'manual', url: 'http://proxy.corp:3128', username: 'alice' });
  });

  it('shows a refusal as an alert and keeps the edit', async () => {
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status({ proxy: proxyStatus() }) })
      .on('POST /api/proxy', { status: 400, json: { error: '代理地址无效' } });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.click(mode('手动'));
    await user.type(field('代理地址（HTTP / HTTPS）'), 'socks5://h:1');
    await user.click(saveButton());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('代理地址无效');
    await advance(3000); // a status poll leaves the edit alone
    expect(mode('手动')).toBeChecked();
    expect(field('代理地址（HTTP / HTTPS）').value).toBe('socks5://h:1');
  });
});
