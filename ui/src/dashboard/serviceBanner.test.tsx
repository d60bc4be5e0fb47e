import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, FakeWebSocket, SERVICE_KEY, status, type BridgeCall, type Reply } from '../test/fakes';
import { advance, renderDashboard, socket } from '../test/renderDashboard';
import { POLL_TIMEOUT_MS } from '../agent/client';

afterEach(() => {
  vi.useRealTimers();
});

const UNREACHABLE = '无法连接本机 Agent 服务';
const RESTART = '重新启动 Agent 管理器';
const PORT_HELD = '本机服务端口 43120 已被其他账户（mallory）的程序占用，Agent 无法启动。';

const runControl = () => within(document.querySelector('.runtime-card') as HTMLElement);
const banner = () => document.querySelector('.service-banner');

/** Every button that needs the Agent's service, found by its name. */
const SERVICE_BUTTONS = [/重新连接/, /^(停止|启动) Agent$/, /显示配置文件/, /热重载/, /安装 ZIP/, /保存地址/, /开始配对/];
// Found by text: role queries are slow on the whole screen, and these run often.
const buttonNamed = (name: RegExp | string) => {
  const found = [...document.querySelectorAll('button')].find((button) =>
    typeof name === 'string' ? button.textContent === name : name.test(button.textContent ?? ''),
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
};
const serviceButtons = () => SERVICE_BUTTONS.map(buttonNamed);

const unpaired = status({ paired: false });
const extension = { id: 'notes', title: 'Notes', description: '', enabled: true, approved: true, tools: [] };

function agentWith(statusReply: () => Reply) {
  return new FakeAgent()
    .on('GET /api/status', statusReply)
    .on('GET /api/extensions', { json: { extensions: [extension], issues: [] } });
}

/** The console's answer to `manager_state`, switchable by the test; other commands answer null. */
function console_(initial: unknown) {
  let state = initial;
  return {
    set: (next: unknown) => (state = next),
    answer: (call: BridgeCall) => {
      if (call.cmd !== 'manager_state') return null;
      if (state instanceof Error) throw state;
      return state;
    },
  };
}

/** Renders with a pairing code and a server address typed, so that only the service decides. */
async function start(options: Parameters<typeof renderDashboard>[0]) {
  const view = renderDashboard(options);
  await advance(0);
  fireEvent.change(screen.getByPlaceholderText('输入配对码'), { target: { value: 'PAIR-1' } });
  fireEvent.change(document.getElementById('bwc-server-url') as HTMLElement, {
    target: { value: 'http://10.0.0.9:8787' },
  });
  return view;
}

function expectServiceShownOut(text: string) {
  expect(banner()).toHaveTextContent(text);
  expect(runControl().getByText('◌ 状态未知')).toBeInTheDocument();
  expect(runControl().queryByText('● 运行中')).not.toBeInTheDocument();
  expect(screen.getByText('未连接')).toBeInTheDocument();
  for (const button of serviceButtons()) expect(button).toBeDisabled();
  expect(buttonNamed(/复制设备 ID/)).toBeEnabled();
}

function expectServiceShownIn() {
  expect(banner()).toBeNull();
  expect(runControl().getByText('● 运行中')).toBeInTheDocument();
  expect(screen.getByText('已连接')).toBeInTheDocument();
  for (const button of serviceButtons()) expect(button).toBeEnabled();
}

describe('a service that stops answering', () => {
  it.each([
    ['refused connections', 'refused' as const],
    ['non-2xx replies', { status: 503, json: {} }],
    ['replies that are not JSON', { text: '<html>' }],
    ['no answer at all (a stopped manager)', 'hang' as const],
  ])('three failed polls in a row (%s) show it out; two stay quiet; a good poll brings all back', async (_, failure) => {
    let reply: Reply = { json: unpaired };
    const agent = agentWith(() => reply);
    await start({ agent });
    expectServiceShownIn();

    reply = failure;
    await advance(6000); // two failed polls
    expectServiceShownIn();
    expect(screen.getByText('studio-mac')).toBeInTheDocument();

    await advance(3000 + POLL_TIMEOUT_MS); // the third (a poll nobody answers fails at its timeout)
    expectServiceShownOut(UNREACHABLE);
    expect(screen.getByText('studio-mac')).toBeInTheDocument(); // the last data stays, marked as old
    expect(document.querySelector('.service-banner button')).not.toBeInTheDocument();

    reply = { json: unpaired };
    await advance(3000);
    expectServiceShownIn();
  });

  it('a failed poll between good ones never adds up to three', async () => {
    const replies: Reply[] = [{ json: status() }, 'refused', 'refused', { json: status() }, 'refused', 'refused'];
    const agent = agentWith(() => replies.shift() ?? 'refused');
    renderDashboard({ agent });
    await advance(15_000); // six polls
    expect(banner()).toBeNull();
    await advance(3000);
    expect(banner()).toHaveTextContent(UNREACHABLE);
  });
});

describe("the console's word on its manager", () => {
  it.each([
    {
      state: 'stopped',
      answer: { state: 'stopped', message: PORT_HELD, canRestart: true },
      text: PORT_HELD,
      restartOffered: true,
    },
    {
      state: 'stopped after giving up',
      answer: { state: 'stopped', message: 'Agent 管理器已退出（信号 SIGKILL）', canRestart: true },
      text: 'Agent 管理器已退出（信号 SIGKILL）',
      restartOffered: true,
    },
    {
      state: 'restarting',
      answer: { state: 'restarting', message: 'Agent 管理器意外退出，正在重新启动…', canRestart: false },
      text: 'Agent 管理器意外退出，正在重新启动…',
      restartOffered: false,
    },
    {
      state: 'stopped without a message',
      answer: { state: 'stopped', message: '', canRestart: true, since: 'extra fields are ignored' },
      text: UNREACHABLE,
      restartOffered: true,
    },
  ])('$state: shown at the first poll, and nothing is sent to the port', async ({ answer, text, restartOffered }) => {
    const agent = agentWith(() => ({ json: unpaired }));
    const manager = console_(answer);
    await start({ agent, bridge: manager.answer });
    expectServiceShownOut(text);
    expect(document.querySelector('.service-banner button') !== null).toBe(restartOffered);
    expect(agent.requests).toEqual([]);
    expect(agent.refused).toEqual([]);
    expect(FakeWebSocket.instances).toEqual([]);
  });

  it('a console without the command is taken as running', async () => {
    const agent = agentWith(() => ({ json: unpaired }));
    await start({ agent, bridge: console_(new Error('unknown command: manager_state')).answer });
    expectServiceShownIn();
  });

  it(`"${RESTART}" restarts the manager, busy while it runs, then reads the state again`, async () => {
    const agent = agentWith(() => ({ json: unpaired }));
    const manager = console_({ state: 'stopped', message: PORT_HELD, canRestart: true });
    let restarted: (value: null) => void = () => {};
    const { bridgeCalls } = await start({
      agent,
      manualClock: true,
      bridge: (call) =>
        call.cmd === 'restart_manager' ? new Promise((resolve) => (restarted = resolve)) : manager.answer(call),
    });
    const asked = () => bridgeCalls.filter((call) => call.cmd === 'manager_state').length;

    fireEvent.click(buttonNamed(RESTART));
    await advance(0);
    expect(bridgeCalls.filter((call) => call.cmd === 'restart_manager')).toEqual([{ cmd: 'restart_manager', args: {} }]);
    expect(buttonNamed('正在重新启动…')).toBeDisabled();

    const before = asked();
    manager.set({ state: 'running', message: '', canRestart: false });
    restarted(null);
    await advance(0);
    expect(asked()).toBeGreaterThan(before); // at once, not at the next poll
    expect(agent.sent('GET /api/status')).toHaveLength(1);
    expectServiceShownIn();
  });

  it('a restart that fails says so in the banner, and the button comes back', async () => {
    const manager = console_({ state: 'stopped', message: 'Agent 管理器已退出（退出状态 1）', canRestart: true });
    const { user } = renderDashboard({
      bridge: (call) => {
        if (call.cmd === 'restart_manager') throw new Error('No such file or directory (os error 2)');
        return manager.answer(call);
      },
    });
    await advance(0);
    await user.click(buttonNamed(RESTART));
    await advance(0);
    expect(banner()).toHaveTextContent('重新启动失败：No such file or directory (os error 2)');
    expect(banner()).toHaveTextContent('Agent 管理器已退出（退出状态 1）');
    expect(buttonNamed(RESTART)).toBeEnabled();
  });
});

describe('a port held by another program', () => {
  it('the refusal of the key is the banner, nothing reaches the port, and the service comes back with the key', async () => {
    const agent = agentWith(() => ({ json: unpaired }));
    let held = true;
    await start({
      agent,
      serviceKey: () => {
        if (held) return { refused: 'port-held', message: PORT_HELD };
        return SERVICE_KEY;
      },
    });
    expectServiceShownOut(PORT_HELD);
    await advance(9000);
    expect(agent.requests).toEqual([]);
    expect(agent.refused).toEqual([]);
    expect(FakeWebSocket.instances).toEqual([]);

    held = false;
    await advance(3000);
    expectServiceShownIn();
    expect(socket().protocols).toEqual(['bwc.log', `bwc.key.${SERVICE_KEY}`]);
  });

  it.each([
    { how: 'the console reports the manager ended', consoleKnows: true },
    { how: 'an older console: a request finds the port closed', consoleKnows: false },
  ])('a key handed out before the manager ended never reaches the program that took the port: $how', async ({ consoleKnows }) => {
    let phase: 'ours' | 'port free' | 'stranger' = 'ours';
    const answer = (): Reply =>
      phase === 'ours' ? { json: unpaired } : phase === 'port free' ? 'refused' : { json: status({ paired: false }, { name: 'made-up' }) };
    const agent = new FakeAgent().on('GET /api/status', answer).on('GET /api/extensions', answer);
    const manager = console_({ state: 'running', message: '', canRestart: false });
    await start({
      agent,
      bridge: consoleKnows ? manager.answer : console_(new Error('unknown command: manager_state')).answer,
      serviceKey: () => {
        if (phase === 'stranger') return { refused: 'port-held', message: PORT_HELD };
        return SERVICE_KEY;
      },
    });
    socket().onopen?.();
    expect(screen.getByText('已连接')).toBeInTheDocument();

    // The manager ends; the console learns it at once, an older one does not.
    phase = consoleKnows ? 'stranger' : 'port free';
    manager.set({ state: 'stopped', message: PORT_HELD, canRestart: true });
    socket().close();
    if (!consoleKnows) {
      await advance(4000); // both polls find the port closed
      phase = 'stranger';
    }
    const sentBefore = agent.requests.length;
    const socketsBefore = FakeWebSocket.instances.length;
    await advance(12_000);

    expect(agent.requests.slice(sentBefore)).toEqual([]);
    expect(agent.refused).toEqual([]);
    expect(FakeWebSocket.instances).toHaveLength(socketsBefore);
    expect(screen.queryByText('made-up')).not.toBeInTheDocument();
    expectServiceShownOut(PORT_HELD);
  });
});
