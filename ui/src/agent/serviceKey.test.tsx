import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, FakeWebSocket, SERVICE_KEY, installBridge, status } from '../test/fakes';
import { advance, renderDashboard, socket } from '../test/renderDashboard';
import * as client from './client';
import { MANAGER_ENDED_EVENT, setManagerOut } from './serviceKey';

afterEach(() => {
  vi.useRealTimers();
});

const NEW_KEY = 'be'.repeat(32);

describe("the Agent service's key", () => {
  it('without a key nothing is sent and the screen waits as for an absent service, until the console hands one out', async () => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() }).on('GET /api/extensions', { json: { extensions: [], issues: [] } });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderDashboard({ agent, serviceKey: null });
    await advance(3000);
    expect(screen.getByRole('heading', { name: '未连接' })).toBeInTheDocument();
    expect(screen.getByText('正在获取设备信息…')).toBeInTheDocument();
    expect(agent.requests).toEqual([]);
    expect(agent.refused).toEqual([]);
    expect(FakeWebSocket.instances).toEqual([]);
    expect(errors).toHaveBeenCalled(); // the polls fail quietly, to the console

    installBridge(() => null); // the manager has written its key
    await advance(3000);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();
    expect(agent.requests.every((r) => r.headers.authorization === `Bearer ${SERVICE_KEY}`)).toBe(true);
    expect(socket().protocols).toEqual(['bwc.log', `bwc.key.${SERVICE_KEY}`]);
  });

  it('a refused key is asked for again, and the request sent once more with the new one', async () => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() });
    agent.key = NEW_KEY; // the manager has started again since the page read the key
    // The console hands out the earlier key until the service has refused it once.
    renderDashboard({ agent, serviceKey: () => (agent.refused.length > 0 ? NEW_KEY : SERVICE_KEY) });
    await advance(0);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();
    expect(agent.refused.length).toBeGreaterThan(0);
    expect(agent.refused.every((r) => r.headers.authorization === `Bearer ${SERVICE_KEY}`)).toBe(true);
    expect(agent.requests.length).toBeGreaterThan(0);
    expect(agent.requests.every((r) => r.headers.authorization === `Bearer ${NEW_KEY}`)).toBe(true);
  });

  it('the live log asks for the key again after a connection refused for its key', async () => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() });
    let asked = 0;
    renderDashboard({ agent, serviceKey: () => (++asked === 1 ? SERVICE_KEY : NEW_KEY) });
    await advance(0);
    expect(socket().protocols).toEqual(['bwc.log', `bwc.key.${SERVICE_KEY}`]);
    agent.key = NEW_KEY; // the manager has started again: the old key is answered 401
    socket().close(); // refused before it opened
    await advance(1000);
    expect(socket().protocols).toEqual(['bwc.log', `bwc.key.${NEW_KEY}`]);
  });
});

// Another account's console holds 43120: this account's manager serves on a port of its own, and
// the console names it with the key.
describe('a key for a port of its own manager', () => {
  it('every request and the live log go to the port named with the key, and follow it when it changes', async () => {
    const urls: string[] = [];
    let answer = { key: SERVICE_KEY, port: 41234 };
    renderDashboard({ agent: new FakeAgent().on('GET /api/status', { json: status() }), serviceKey: () => answer });
    const agentFetch = globalThis.fetch;
    vi.stubGlobal('fetch', (input: string, init?: RequestInit) => (urls.push(input), agentFetch(input, init)));
    await advance(0);
    expect(screen.getByRole('heading', { name: '已连接' })).toBeInTheDocument();
    expect(urls.length).toBeGreaterThan(0);
    expect(urls.every((url) => url.startsWith('http://127.0.0.1:41234/api/'))).toBe(true);
    expect(socket().url).toBe('ws://127.0.0.1:41234/api/logs/live');

    answer = { key: NEW_KEY, port: 43120 }; // its manager started again, on the first-choice port
    urls.length = 0;
    socket().close();
    await advance(3000);
    expect(urls.length).toBeGreaterThan(0);
    expect(urls.every((url) => url.startsWith('http://127.0.0.1:43120/api/'))).toBe(true);
    expect(socket().url).toBe('ws://127.0.0.1:43120/api/logs/live');
  });

  it.each([
    { answer: { refused: 'not-listening', message: "the Agent's local service is not listening" }, banner: false },
    { answer: { refused: 'key-refused', message: '本机服务端口 43120 已被其他程序占用，Agent 无法启动。' }, banner: false },
    { answer: { key: SERVICE_KEY, port: 0 }, banner: false },
    { answer: { refused: 'port-held', message: '端口被占用（措辞可以改）' }, banner: true },
  ])('the console\'s code decides, not its words: $answer', async ({ answer, banner }) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() });
    renderDashboard({ agent, serviceKey: () => answer });
    await advance(3000);
    expect(agent.requests).toEqual([]);
    expect(agent.refused).toEqual([]);
    const text = 'message' in answer ? String(answer.message) : '';
    if (banner) expect(screen.getByText(text)).toBeInTheDocument();
    else if (text) expect(screen.queryByText(text)).not.toBeInTheDocument();
  });
});

describe('without a key from the console', () => {
  const PORT_HELD = '本机服务端口 43120 已被其他程序占用，Agent 无法启动。';
  const zip = new Blob(['PK']);
  const requests: [string, () => Promise<unknown>][] = [
    ['the status poll', () => client.fetchStatus()],
    ['the extension poll', () => client.listExtensions()],
    ...['/api/agent/start', '/api/agent/stop', '/api/agent/restart', '/api/config/reveal'].map(
      (path): [string, () => Promise<unknown>] => [path, () => client.postAgentAction(path)],
    ),
    ['pairing', () => client.pair('http://10.0.0.5:8787', 'PAIR-1')],
    ['saving the server address', () => client.saveServerUrl('http://10.0.0.5:8787')],
    ['switching an extension', () => client.setExtensionEnabled('notes', true)],
    ['trusting an extension', () => client.approveExtension('notes')],
    ['reloading extensions', () => client.reloadExtensions()],
    ['inspecting a package', () => client.inspectPackage(zip)],
    ['installing a package', () => client.installPackage(zip, 'ab'.repeat(32))],
  ];

  it.each(requests)('%s sends nothing and fails with the reason', async (_, request) => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    installBridge(() => null, {
      serviceKey: () => ({ refused: 'port-held', message: PORT_HELD }),
    });
    await expect(request()).rejects.toThrow(PORT_HELD);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('is asked just before every request: a key that worked is not sent once another program holds the port', async () => {
    const fetch = vi.fn(async () => Response.json({ paired: true, agentRunning: false }));
    vi.stubGlobal('fetch', fetch);
    let held = false;
    installBridge(() => null, {
      serviceKey: () => {
        if (held) return { refused: 'port-held', message: PORT_HELD };
        return SERVICE_KEY;
      },
    });
    await client.pair('http://10.0.0.5:8787', 'PAIR-1');
    held = true; // the manager ended and another account bound the port
    await expect(client.pair('http://10.0.0.5:8787', 'SECRETCODE42')).rejects.toThrow(PORT_HELD);
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe('when the console says its manager ended', () => {
  const ended = () => window.dispatchEvent(new Event(MANAGER_ENDED_EVENT));

  it('every action is off at once and nothing is sent until a new key is handed out for a running manager', async () => {
    let manager = { state: 'running', message: '', canRestart: false };
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status({ paired: false }) })
      .on('GET /api/extensions', { json: { extensions: [], issues: [] } });
    const { user } = renderDashboard({
      agent,
      bridge: (call) => (call.cmd === 'manager_state' ? manager : null),
    });
    await advance(0);
    await user.type(screen.getByPlaceholderText('输入配对码'), 'SECRETCODE42');
    const pairButton = screen.getByRole('button', { name: '开始配对' });
    const saveButton = screen.getByRole('button', { name: '保存地址' });
    expect(pairButton).toBeEnabled();
    const sentBefore = agent.requests.length;

    manager = { state: 'restarting', message: 'Agent 管理器意外退出，正在重新启动…', canRestart: false };
    act(ended);
    expect(pairButton).toBeDisabled();
    expect(saveButton).toBeDisabled();
    await advance(0);
    expect(screen.getByText('Agent 管理器意外退出，正在重新启动…')).toBeInTheDocument();
    await advance(20000);
    expect(agent.requests.length).toBe(sentBefore);
    expect(agent.refused).toEqual([]);

    agent.key = NEW_KEY;
    manager = { state: 'running', message: '', canRestart: false };
    installBridge((call) => (call.cmd === 'manager_state' ? manager : null), { serviceKey: NEW_KEY });
    await advance(3000);
    expect(pairButton).toBeEnabled();
    expect(agent.requests.length).toBeGreaterThan(sentBefore);
    expect(agent.requests.slice(sentBefore).every((r) => r.headers.authorization === `Bearer ${NEW_KEY}`)).toBe(true);
  });

  const requests: [string, () => Promise<unknown>][] = [
    ['the status poll', () => client.fetchStatus()],
    ['pairing', () => client.pair('http://10.0.0.5:8787', 'SECRETCODE42')],
    ['saving the server address', () => client.saveServerUrl('http://10.0.0.5:8787')],
    ['switching an extension', () => client.setExtensionEnabled('notes', true)],
  ];

  it.each(requests)('%s under way is not sent again once refused', async (_, request) => {
    // The manager ends while the request is out, and a new one runs by the time a new listener
    // refuses the key: the request was checked against the old one only.
    const fetch = vi.fn(async () => {
      ended();
      setManagerOut(false);
      return new Response('', { status: 401 });
    });
    vi.stubGlobal('fetch', fetch);
    installBridge(() => null, { serviceKey: () => NEW_KEY });
    await expect(request()).rejects.toThrow(client.KEY_REQUIRED);
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
