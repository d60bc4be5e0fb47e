import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, status } from '../test/fakes';
import { advance, nextFrame, renderDashboard, socket } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

// The page's one polite status region speaks each outcome once it has happened; it is there from
// the first frame, and nothing else on the page is a polite live region (the log view is quiet).
type User = ReturnType<typeof renderDashboard>['user'];

const region = () => screen.getByRole('status');

describe('spoken outcomes', () => {
  it('is there, silent, from the first frame; the log view is not live', async () => {
    const { user } = renderDashboard();
    expect(region()).toHaveTextContent(/^$/);
    expect(region()).toHaveAttribute('aria-live', 'polite');
    await user.click(screen.getByRole('button', { name: '查看原始日志' }));
    expect(screen.getByRole('log')).toHaveAttribute('aria-live', 'off');
    // One state change per control: the label says what a press does, no pressed state besides.
    expect(screen.getByRole('button', { name: '暂停' })).not.toHaveAttribute('aria-pressed');
    expect(screen.getByRole('heading', { name: '运行日志' })).toBeInTheDocument();
  });

  it.each<[string, (user: User) => Promise<void>, string]>([
    ['stopping the Agent, once the status shows it stopped', (user) => user.click(screen.getByRole('button', { name: '停止 Agent' })), 'Agent 已停止'],
    ['copying the device id', (user) => user.click(screen.getByRole('button', { name: /复制设备 ID/ })), '已复制设备 ID'],
    ['a hot reload', (user) => user.click(screen.getByRole('button', { name: /热重载/ })), '扩展已热重载'],
    [
      'pausing the log, with its line count',
      async (user) => {
        socket().send(JSON.stringify({ type: 'backlog', lines: ['one', 'two', 'three'] }));
        await nextFrame();
        await user.click(screen.getByRole('button', { name: '查看原始日志' }));
        await user.click(screen.getByRole('button', { name: '暂停' }));
      },
      '日志已暂停，显示 3 行',
    ],
  ])('speaks %s', async (_, act, spoken) => {
    let running = true;
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: status({ agentRunning: running }) }))
      .on('POST /api/agent/stop', () => {
        running = false;
        return { json: {} };
      })
      .on('POST /api/extensions/reload', { json: {} })
      .on('GET /api/extensions', { json: { extensions: [] } });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await act(user);
    await advance(0);
    expect(region()).toHaveTextContent(new RegExp(`^${spoken}$`));
  });
});
