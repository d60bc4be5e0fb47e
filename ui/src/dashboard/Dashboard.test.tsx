import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

const runControl = () => within(document.querySelector('.runtime-card') as HTMLElement);

describe('Dashboard status', () => {
  it('shows the pre-status screen while the Agent is unreachable, then fills it on the next poll', async () => {
    const agent = new FakeAgent().on('GET /api/status', 'refused');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { user, clipboard } = renderDashboard({ agent });
    await advance(0);

    expect(screen.getByRole('heading', { name: '未连接' })).toBeInTheDocument();
    expect(screen.getByText('设备当前未连接')).toBeInTheDocument();
    expect(document.querySelector('.hero')).toHaveClass('offline');
    expect(screen.getByRole('heading', { name: '配对当前设备' })).toBeInTheDocument();
    expect(screen.getByText('正在获取设备信息…')).toBeInTheDocument();
    // No example stands in for a value: the server is not known yet.
    expect(screen.queryByText('192.168.1.20:8787')).not.toBeInTheDocument();
    expect(within(document.querySelector('.device-card') as HTMLElement).getAllByText('—')).toHaveLength(2);
    expect(runControl().getByText('○ 已停止')).toBeInTheDocument();
    expect(runControl().getByRole('button', { name: /启动 Agent/ })).toBeInTheDocument();
    expect(document.querySelectorAll('.activity')).toHaveLength(0);

    await user.click(screen.getByRole('button', { name: /复制设备 ID/ }));
    expect(clipboard).toEqual(['—']);

    await advance(3000);
    expect(agent.sent('GET /api/status')).toHaveLength(2);
    expect(errors).toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: '未连接' })).toBeInTheDocument();

    agent.on('GET /api/status', {
      json: status({ activities: [{ time: '10:01:02', text: 'Agent 已启动' }] }),
    });
    await advance(3000);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();
    expect(document.querySelector('.hero')).toHaveClass('ok');
    expect(screen.getByText('设备已成功连接到服务器，运行正常')).toBeInTheDocument();
    expect(screen.getByText('studio-mac')).toBeInTheDocument();
    expect(screen.getByText('dev-42')).toBeInTheDocument();
    expect(screen.getByText('10.0.0.5:8787')).toBeInTheDocument();
    expect(screen.getByText('10:01:02')).toBeInTheDocument();
    expect(screen.getByText('Agent 已启动')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: '配对当前设备' })).not.toBeInTheDocument();
  });

  it.each([
    ['a non-2xx reply', { status: 500, json: {} }, 'Cannot retrieve Agent status'],
    ['a reply that is not JSON', { text: '<html>' }, 'JSON'],
    ['a refused connection', 'refused' as const, 'Failed to fetch'],
  ])('keeps the last status on screen after %s and logs it to the console', async (_, reply, logged) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderDashboard({ agent });
    await advance(0);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();

    agent.on('GET /api/status', reply);
    await advance(3000);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();
    expect(screen.getByText('studio-mac')).toBeInTheDocument();
    expect(String(errors.mock.calls.at(-1)?.[0])).toContain(logged);
  });

  it.each([
    [true, true, false],
    [false, true, true],
    [false, false, true],
    [true, false, false],
  ])('paired %s with connected %s shows the pairing card: %s', async (paired, connected, shown) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status({ paired, connected }) });
    renderDashboard({ agent });
    await advance(0);
    expect(screen.queryByRole('heading', { name: '配对当前设备' }) !== null).toBe(shown);
  });

  it.each([
    [true, 'running', '● 运行中'],
    [false, 'stopped', '○ 已停止'],
    [false, 'restarting', '↻ 正在重新启动'],
    [false, undefined, '○ 已停止'],
  ])('running %s with the run state %s shows the badge %s', async (agentRunning, agentState, badge) => {
    const reply = { ...status({ agentRunning }), agentState };
    renderDashboard({ agent: new FakeAgent().on('GET /api/status', { json: reply }) });
    await advance(0);
    expect(runControl().getByText(badge)).toBeInTheDocument();
  });

  it('stops the Agent, and the button changes only after a status says it stopped', async () => {
    let running = true;
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: status({ agentRunning: running }) }))
      .on('POST /api/agent/stop', { status: 500 });
    const { user } = renderDashboard({ agent });
    await advance(0);
    expect(runControl().getByText('● 运行中')).toBeInTheDocument();

    await user.click(runControl().getByRole('button', { name: /停止 Agent/ }));
    await advance(0);
    expect(agent.sent('POST /api/agent/stop')).toHaveLength(1);
    expect(agent.sent('POST /api/agent/stop')[0].body).toBeUndefined();
    expect(agent.sent('GET /api/status')).toHaveLength(2); // refreshed after the POST, whatever its status
    expect(runControl().getByRole('button', { name: /停止 Agent/ })).toBeInTheDocument();

    running = false;
    await advance(3000);
    await user.click(runControl().getByRole('button', { name: /启动 Agent/ }));
    await user.click(runControl().getByRole('button', { name: /重新连接/ }));
    await advance(0);
    expect(agent.sent('POST /api/agent/start')).toHaveLength(1);
    expect(agent.sent('POST /api/agent/restart')).toHaveLength(1);
  });

  it('skips the refresh when an action cannot be sent, and reveals the configuration', async () => {
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status() })
      .on('POST /api/agent/restart', 'refused')
      .on('POST /api/config/reveal', { status: 204 });
    const { user, clipboard } = renderDashboard({ agent });
    await advance(0);
    await user.click(runControl().getByRole('button', { name: /重新连接/ }));
    await advance(0);
    expect(agent.sent('GET /api/status')).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: /显示配置文件/ }));
    await user.click(screen.getByRole('button', { name: /复制设备 ID/ }));
    await advance(0);
    expect(agent.sent('POST /api/config/reveal')).toHaveLength(1);
    expect(clipboard).toEqual(['dev-42']);
  });

  it('polls status every 3000 ms and extensions every 4000 ms, and stops when it goes away', async () => {
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status() })
      .on('GET /api/extensions', { json: { extensions: [] } });
    const { unmount } = renderDashboard({ agent });
    await advance(12000);
    expect(agent.sent('GET /api/status')).toHaveLength(5);
    expect(agent.sent('GET /api/extensions')).toHaveLength(4);
    unmount();
    await advance(12000);
    expect(agent.sent('GET /api/status')).toHaveLength(5);
    expect(agent.sent('GET /api/extensions')).toHaveLength(4);
  });

  it('renders nothing again for poll replies that repeat the last ones', async () => {
    let current = status();
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: current }))
      .on('GET /api/extensions', { json: { extensions: [], issues: [] } });
    let commits = 0;
    renderDashboard({ agent, onRender: () => (commits += 1) });
    await advance(1000); // first replies, launch at login
    expect(screen.getByText('studio-mac')).toBeInTheDocument();
    await advance(4000);
    const settled = commits;
    await advance(12000); // four status polls and three extension polls, all repeating
    expect(agent.sent('GET /api/status').length).toBeGreaterThanOrEqual(5);
    expect(commits).toBe(settled);

    current = status({}, { name: 'renamed-mac' });
    await advance(3000);
    expect(screen.getByText('renamed-mac')).toBeInTheDocument();
    expect(commits).toBeGreaterThan(settled);
  });

  it('has only the About, contrast and theme buttons in the title bar where the platform is not a Mac', async () => {
    renderDashboard();
    const actions = document.querySelector('.titlebar-actions') as HTMLElement;
    expect(within(actions).getAllByRole('button').map((button) => button.getAttribute('aria-label'))).toEqual([
      '关于 Brindlewood Console',
      '高对比度',
      '切换主题，当前为跟随系统',
    ]);
    expect(document.getElementById('macos-permissions-dialog')).toBeNull();
  });
});
