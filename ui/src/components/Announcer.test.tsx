import { screen, within } from '@testing-library/react';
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

// Each outcome also goes to the console, which raises the desktop's own announcement; a failure
// line goes there too, assertively. Inside the log window (which puts the page out of reach) the
// window's own region speaks, and says only what is announced while it is open.
describe('announcements beyond the page', () => {
  const announced = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
    calls.filter((call) => call.cmd === 'announce').map((call) => [call.args.text, call.args.assertive]);

  it('asks the console to announce outcomes politely and failures assertively', async () => {
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status({ paired: false }) })
      .on('POST /api/pair', { status: 400, json: { error: '配对码无效' } });
    const { user, bridgeCalls } = renderDashboard({ agent });
    await advance(0);
    await user.click(screen.getByRole('button', { name: /复制设备 ID/ }));
    await user.type(screen.getByPlaceholderText('输入配对码'), 'ABC');
    await user.click(screen.getByRole('button', { name: '开始配对' }));
    await advance(0);
    expect(announced(bridgeCalls)).toEqual([
      ['已复制设备 ID', false],
      ['配对中…', false],
      ['配对码无效', true],
    ]);
  });

  it('speaks from inside the log window while it is open, a repeated outcome again', async () => {
    const { user } = renderDashboard();
    await advance(0);
    await user.click(screen.getByRole('button', { name: /复制设备 ID/ }));
    await user.click(screen.getByRole('button', { name: '查看原始日志' }));
    const dialog = screen.getByRole('dialog');
    // The page's region is out of the tree now; the window's starts silent.
    expect(within(dialog).getByRole('status')).toHaveTextContent(/^$/);
    await user.click(within(dialog).getByRole('button', { name: '暂停' }));
    await user.click(within(dialog).getByRole('button', { name: '继续' }));
    await user.click(within(dialog).getByRole('button', { name: '暂停' }));
    expect(region()).toBe(within(dialog).getByRole('status'));
    expect(region().textContent).toMatch(/^日志已暂停，显示 0 行/);
    await user.click(within(dialog).getByRole('button', { name: '继续' }));
    expect(region()).toHaveTextContent(/^日志已继续$/);
    await user.click(within(dialog).getByRole('button', { name: '关闭运行日志' }));
    expect(region()).toHaveTextContent(/^$/);
  });

  it('speaks the same outcome twice: the text of the region changes each time', async () => {
    const { user } = renderDashboard();
    await advance(0);
    const copy = screen.getByRole('button', { name: /复制设备 ID/ });
    await user.click(copy);
    const first = region().textContent;
    await user.click(copy);
    const second = region().textContent;
    await user.click(copy);
    expect([first, second, region().textContent]).toEqual(['已复制设备 ID', '已复制设备 ID\u200b', '已复制设备 ID']);
  });
});
