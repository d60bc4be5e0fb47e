import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';
import { ACTION_TIMEOUT_MS, NO_ANSWER } from '../agent/client';

afterEach(() => {
  vi.useRealTimers();
});

const addressField = () => screen.getByRole('textbox', { name: '服务器地址（HTTP / HTTPS）' }) as HTMLInputElement;
const codeField = () => screen.getByPlaceholderText('输入配对码') as HTMLInputElement;
const pairButton = () => screen.getByRole('button', { name: /开始配对|配对中…/ });
const saveButton = () => screen.getByRole('button', { name: /保存地址|保存中…/ });
const statusLine = () => document.querySelector('.server-card .status-line');

describe('pairing', () => {
  it('before any status sends the address field as typed and the code untrimmed', async () => {
    const agent = new FakeAgent().on('GET /api/status', 'refused').on('POST /api/pair', { json: { paired: true, agentRunning: false } });
    const { user } = renderDashboard({ agent });
    await advance(0);

    await user.type(codeField(), '   ');
    expect(pairButton()).toBeDisabled();
    await user.type(codeField(), 'AB12 ');
    await user.type(addressField(), ' http://10.1.1.1:9000');
    await user.click(pairButton());
    await advance(0);
    expect(agent.sent('POST /api/pair')[0].body).toEqual({ serverUrl: ' http://10.1.1.1:9000', code: '   AB12 ' });
    expect(agent.sent('POST /api/pair')[0].headers['content-type']).toBe('application/json');
    // The closing refresh failed: its error shows, and the code was already emptied.
    expect(screen.getByText('Failed to fetch')).toBeInTheDocument();
    expect(codeField().value).toBe('');
  });

  it('sends the saved address even when the field holds another unsaved edit, and disappears once paired', async () => {
    let paired = false;
    const agent = new FakeAgent()
      .on('GET /api/status', () => ({ json: status({ paired }) }))
      .on('POST /api/pair', () => {
        paired = true;
        return { json: { paired: true, agentRunning: true } };
      });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.clear(addressField());
    await user.type(addressField(), 'http://elsewhere:1');
    await user.type(codeField(), 'X1');
    await user.click(pairButton());
    await advance(0);
    expect(agent.sent('POST /api/pair')[0].body).toEqual({ serverUrl: 'http://10.0.0.5:8787', code: 'X1' });
    expect(screen.queryByRole('heading', { name: '配对当前设备' })).not.toBeInTheDocument();
    // The card went away with the focus in it: the focus moves on to the Agent's start and stop.
    expect(screen.getByRole('button', { name: '停止 Agent' })).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent('配对成功');
  });

  it.each([
    ['the service error', { status: 400, json: { error: '配对码无效' } }, '配对码无效'],
    ['an empty error', { status: 400, json: { error: '' } }, '配对失败'],
    ['no error field', { status: 500, json: {} }, '配对失败'],
    // Only the service's own reply is a pairing: whoever else answers, it failed.
    ['an empty object for a success', { json: {} }, '配对失败'],
    ['a reply without paired', { json: { agentRunning: true } }, '配对失败'],
    ['a success that is not JSON', { text: 'ok' }, '配对失败'],
  ])('shows %s on the red line and keeps the code', async (_, reply, text) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status({ paired: false }) }).on('POST /api/pair', reply);
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.type(codeField(), 'C0DE');
    await user.click(pairButton());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    // The error belongs to the field: a screen reader reads it with the field, marked invalid.
    expect(codeField()).toHaveAccessibleDescription(text);
    expect(codeField()).toBeInvalid();
    expect(codeField().value).toBe('C0DE');
    expect(pairButton()).toHaveTextContent('开始配对');
  });

  it('gives up on a service that never answers, says so, and can be pressed again', async () => {
    const agent = new FakeAgent().on('GET /api/status', { json: status({ paired: false }) }).on('POST /api/pair', 'hang');
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.type(codeField(), 'C0DE');
    await user.click(pairButton());
    // The test's clock also moves with real time: a margin of a second either side.
    await advance(ACTION_TIMEOUT_MS - 1000);
    expect(pairButton()).toHaveTextContent('配对中…');
    await advance(1000);
    expect(screen.getByRole('alert')).toHaveTextContent(NO_ANSWER);
    expect(pairButton()).toHaveTextContent('开始配对');
    expect(codeField().value).toBe('C0DE');
  });

  it('reads 配对中… and stays disabled while the request runs', async () => {
    let release!: () => void;
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status({ paired: false }) })
      .on('POST /api/pair', () => new Promise((resolve) => (release = () => resolve({ json: { paired: true, agentRunning: false } }))));
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.type(codeField(), 'C');
    await user.click(pairButton());
    expect(pairButton()).toHaveTextContent('配对中…');
    expect(pairButton()).toBeDisabled();
    release();
    await advance(0);
    expect(pairButton()).toHaveTextContent('开始配对');
  });
});

describe('server address', () => {
  it('follows the saved address until edited, then only a successful save lets it follow again', async () => {
    let saved: string | null = 'http://10.0.0.5:8787';
    let running = true;
    let connected = true;
    const agent = new FakeAgent()
      // Unpaired: a paired device moving to another server is asked first (unpair.test.tsx).
      .on('GET /api/status', () => ({ json: status({ agentRunning: running, connected, paired: false }, { serverUrl: saved }) }))
      .on('POST /api/server-url', (request) => {
        const url = (request.body as { serverUrl: string }).serverUrl;
        if (!url.startsWith('http')) return { status: 400, json: { error: '地址无效' } };
        saved = url.replace(/\/$/, '');
        connected = false; // the Agent drops its link and connects to the new address
        return { json: { serverUrl: saved, agentRunning: running } };
      });
    const { user } = renderDashboard({ agent });
    await advance(0);
    expect(addressField().value).toBe('http://10.0.0.5:8787');
    saved = null;
    await advance(3000);
    expect(addressField().value).toBe('');

    await user.type(addressField(), 'nonsense');
    saved = 'http://changed:1';
    await advance(3000);
    expect(addressField().value).toBe('nonsense');

    await user.click(saveButton());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('地址无效'); // a failure is an alert
    expect(addressField()).toHaveAccessibleDescription(screen.getByRole('alert').textContent!);
    expect(addressField()).toBeInvalid();
    expect(addressField().value).toBe('nonsense');
    await advance(3000);
    expect(addressField().value).toBe('nonsense'); // a failed save keeps the edit and the dirty mark

    await user.type(addressField(), 'x');
    expect(statusLine()).toBeNull(); // typing empties the line at once

    await user.clear(addressField());
    await user.type(addressField(), '  https://remote.example.com/  ');
    await user.click(saveButton());
    await advance(0);
    expect(agent.sent('POST /api/server-url').at(-1)!.body).toEqual({ serverUrl: 'https://remote.example.com/' });
    expect(addressField().value).toBe('https://remote.example.com');
    expect(statusLine()).toHaveTextContent(/^服务器地址已保存，Agent 正在重新连接$/);
    // Spoken once by the page's status region, which is there from the start.
    expect(screen.getByRole('status')).toHaveTextContent(/^服务器地址已保存，Agent 正在重新连接$/);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(addressField()).not.toHaveAccessibleDescription(); // a success describes no field
    expect(addressField()).toBeValid();
    expect(saveButton()).toHaveFocus(); // back on the button, enabled again
    await advance(3000);
    expect(statusLine()).toHaveTextContent(/^服务器地址已保存，Agent 正在重新连接$/); // still connecting
    connected = true;
    await advance(3000);
    expect(statusLine()).toHaveTextContent(/^服务器地址已保存$/); // linked: the reconnection is done

    running = false;
    await user.type(addressField(), '/x');
    await user.click(saveButton());
    await advance(0);
    expect(statusLine()).toHaveTextContent(/^服务器地址已保存$/);
    expect(screen.getByRole('status')).toHaveTextContent(/^服务器地址已保存$/);
    saved = 'http://later:2';
    await advance(3000);
    expect(addressField().value).toBe('http://later:2');
  });

  it.each([
    ['an empty error', { status: 500, json: { error: '' } }, '保存服务器地址失败'],
    ['a reply that is not JSON', { status: 502, text: 'Bad gateway' }, 'JSON'],
    ['a refused connection', 'refused' as const, 'Failed to fetch'],
    ['an empty object for a success', { json: {} }, '保存服务器地址失败'],
    ['a success without the saved address', { json: { agentRunning: true } }, '保存服务器地址失败'],
  ])('shows %s on the status line', async (_, reply, text) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() }).on('POST /api/server-url', reply);
    const { user } = renderDashboard({ agent });
    await advance(0);
    await user.type(addressField(), '/more');
    await user.click(saveButton());
    await advance(0);
    expect(screen.getByRole('alert').textContent).toContain(text);
  });

  it('keeps 保存地址 disabled for blank text and while saving', async () => {
    let release!: () => void;
    const agent = new FakeAgent()
      .on('GET /api/status', { json: status({}, { serverUrl: null }) })
      .on('POST /api/server-url', () => new Promise((resolve) => (release = () => resolve({ json: { serverUrl: 'http://h', agentRunning: false } }))));
    const { user } = renderDashboard({ agent });
    await advance(0);
    expect(saveButton()).toBeDisabled();
    await user.type(addressField(), '   ');
    expect(saveButton()).toBeDisabled();
    await user.type(addressField(), 'h');
    await user.click(saveButton());
    expect(saveButton()).toHaveTextContent('保存中…');
    expect(saveButton()).toBeDisabled();
    release();
    await advance(0);
    expect(saveButton()).toHaveTextContent('保存地址');
  });
});
