import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LinkState } from '../agent/types';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState; // back to the document's own
  vi.useRealTimers();
});

const NOW = Date.parse('2027-01-04T10:00:00Z');
const secondsAhead = (s: number) => new Date(NOW + s * 1000).toISOString();
const REFUSED = '服务器拒绝了设备令牌，请重新配对此设备';
const DOWN: LinkState = { error: '服务器 10.0.0.5:8787 拒绝连接，它可能没有运行', retryAt: secondsAhead(12), tokenRefused: false };
const UP: LinkState = { error: null, retryAt: null, tokenRefused: false };

const serverCard = () => within(document.querySelector('.server-card') as HTMLElement);
const trouble = () => document.querySelector('.server-card .link-trouble');
const pairingHeading = () => screen.queryByRole('heading', { name: '配对当前设备' });

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** With `onClock`, time (Date.now() included) moves only as the test advances it, from NOW. */
function renderWithStatus(reply: () => ReturnType<typeof status>, { agent = new FakeAgent(), onClock = false } = {}) {
  agent.on('GET /api/status', () => ({ json: reply() }));
  const rendered = renderDashboard({ agent, manualClock: onClock, fakeDate: onClock });
  if (onClock) vi.setSystemTime(NOW);
  return rendered;
}

describe('why the link is down', () => {
  it.each([
    ['a link that is up', status({ link: UP }), null],
    ['a link down with a retry ahead', status({ connected: false, link: DOWN }), `${DOWN.error}将在 12 秒后重试立即重试`],
    ['a link down with an attempt under way', status({ connected: false, link: { ...DOWN, retryAt: null } }), `${DOWN.error}正在重试…立即重试`],
    ['a stopped Agent', status({ connected: false, agentRunning: false, link: DOWN }), null],
    ['a manager too old to say', status({ connected: false }), null],
  ])('%s', async (_, reply, shown) => {
    renderWithStatus(() => reply, { onClock: true });
    await advance(0);
    if (shown === null) expect(trouble()).toBeNull();
    else expect(trouble()).toHaveTextContent(shown);
  });

  it('counts the retry down while the page is shown, and not while it is hidden', async () => {
    renderWithStatus(() => status({ connected: false, link: DOWN }), { onClock: true });
    await advance(0);
    expect(trouble()).toHaveTextContent('将在 12 秒后重试');
    await advance(3000);
    expect(trouble()).toHaveTextContent('将在 9 秒后重试');

    setVisibility('hidden');
    const timers = vi.getTimerCount();
    await advance(5000);
    expect(trouble()).toHaveTextContent('将在 9 秒后重试'); // nothing ran while hidden
    expect(vi.getTimerCount()).toBe(timers);
    setVisibility('visible');
    await advance(0);
    expect(trouble()).toHaveTextContent('将在 4 秒后重试');
    await advance(5000);
    expect(trouble()).toHaveTextContent('正在重试…');
  });

  it('立即重试 asks the Agent to connect now and shows the status that follows', async () => {
    let link = DOWN;
    const agent = new FakeAgent().on('POST /api/agent/reconnect', () => {
      link = { ...DOWN, retryAt: null };
      return { json: { agentRunning: true } };
    });
    const { user } = renderWithStatus(() => status({ connected: false, link }), { agent });
    await advance(0);
    await user.click(serverCard().getByRole('button', { name: '立即重试' }));
    await advance(0);
    expect(agent.sent('POST /api/agent/reconnect')).toHaveLength(1);
    expect(trouble()).toHaveTextContent('正在重试…');
    expect(screen.getByRole('status')).toHaveTextContent('正在重新连接服务器');
    expect(serverCard().getByRole('button', { name: '立即重试' })).toBeEnabled();
  });

  it('a refused token brings the pairing card back with the reason, and pairing uses the saved address', async () => {
    let link: LinkState = { error: REFUSED, retryAt: secondsAhead(30), tokenRefused: true };
    const agent = new FakeAgent().on('POST /api/pair', () => {
      link = UP;
      return { json: { paired: true, agentRunning: true } };
    });
    const { user } = renderWithStatus(() => status({ connected: link === UP, link }), { agent });
    await advance(0);
    expect(pairingHeading()).toBeInTheDocument();
    expect(document.querySelector('.pairing-card .pairing-reason')).toHaveTextContent(REFUSED);

    await user.type(screen.getByPlaceholderText('输入配对码'), 'NEWCODE1');
    await user.click(screen.getByRole('button', { name: '开始配对' }));
    await advance(0);
    expect(agent.sent('POST /api/pair')[0].body).toEqual({ serverUrl: 'http://10.0.0.5:8787', code: 'NEWCODE1' });
    expect(pairingHeading()).not.toBeInTheDocument();
    expect(trouble()).toBeNull();
  });
});

// Each message goes once what it says is no longer true. `world` is what the fake service reports.
const world = { connected: true };

describe('messages that outlive their cause', () => {
  it.each([
    {
      name: 'a pairing error, once another address is saved',
      message: () => document.querySelector('.pairing-card .error-line'),
      text: '无法连接服务器 http://10.9.9.9:1（ECONNREFUSED）',
      async cause(user: ReturnType<typeof renderDashboard>['user']) {
        await user.type(screen.getByPlaceholderText('输入配对码'), 'C0DE');
        await user.click(screen.getByRole('button', { name: '开始配对' }));
      },
      async end(user: ReturnType<typeof renderDashboard>['user']) {
        const field = screen.getByRole('textbox', { name: '服务器地址（HTTP / HTTPS）' });
        await user.clear(field);
        await user.type(field, 'http://10.0.0.6:8787');
        await user.click(screen.getByRole('button', { name: '保存地址' }));
      },
    },
    {
      name: '"Agent 正在重新连接", once the Agent is linked again',
      message: () => document.querySelector('.server-card .status-line'),
      text: '服务器地址已保存，Agent 正在重新连接',
      async cause(user: ReturnType<typeof renderDashboard>['user']) {
        await user.type(screen.getByRole('textbox', { name: '服务器地址（HTTP / HTTPS）' }), '/x');
        await user.click(screen.getByRole('button', { name: '保存地址' }));
      },
      async end() {
        world.connected = true;
        await advance(3000);
      },
    },
  ])('$name', async ({ message, text, cause, end }) => {
    world.connected = true;
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: status({ paired: false, connected: world.connected }, { serverUrl: null }) }))
      .on('POST /api/pair', { status: 502, json: { error: '无法连接服务器 http://10.9.9.9:1（ECONNREFUSED）' } })
      .on('POST /api/server-url', (request) => {
        world.connected = false;
        return { json: { serverUrl: (request.body as { serverUrl: string }).serverUrl, agentRunning: true } };
      });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await cause(user);
    await advance(0);
    expect(message()).toHaveTextContent(text);
    await end(user);
    await advance(0);
    expect(message()?.textContent ?? '').not.toContain(text);
  });
});
