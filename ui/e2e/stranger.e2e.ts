import { createServer, type Server } from 'node:http';
import type { Socket } from 'node:net';
import { expect, test, type Page } from '@playwright/test';

// The console's own manager ends and another account's program takes the Agent service's port.
// From then on the console refuses the page the key and says why; the page must send that program
// nothing at all, not even the key it was handed before: no poll, no log stream, no pairing. Real
// listeners on the port count every connection they get.

const PORT_HELD = '本机服务端口 43120 已被其他账户（mallory）的程序占用，Agent 无法启动。';

const KEY = 'ab'.repeat(32);

interface Listener {
  server: Server;
  connections: number;
  seen: string[];
}

/** Answers every request with a status naming `device`, and records what it gets. */
async function listen(device: string): Promise<Listener> {
  const stranger: Listener = { server: createServer(), connections: 0, seen: [] };
  const answer = JSON.stringify({ connected: true, paired: false, agentRunning: true, device: { name: device, id: 'x', server: 'x' }, activities: [] });
  stranger.server.on('connection', () => (stranger.connections += 1));
  stranger.server.on('request', (request, response) => {
    stranger.seen.push(`${request.method} ${request.url} ${request.headers.authorization ?? ''}`);
    response.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' });
    response.end(answer);
  });
  stranger.server.on('upgrade', (request, socket: Socket) => {
    stranger.seen.push(`UPGRADE ${request.url} ${request.headers['sec-websocket-protocol'] ?? ''}`);
    socket.destroy();
  });
  await new Promise<void>((resolve, reject) => {
    stranger.server.once('error', reject);
    stranger.server.listen(43120, '127.0.0.1', resolve);
  });
  return stranger;
}

interface StandInConsole {
  calls: string[];
  /** From now on the key is refused with the port's code and text (and the manager reported stopped). */
  managerEnded(): void;
}

const RUNNING = { state: 'running', message: '', canRestart: false };
const STOPPED = { state: 'stopped', message: PORT_HELD, canRestart: true };

/** The console: hands out the key until its manager ends; an older one knows no `manager_state`. */
async function standInConsole(page: Page, reportsManager: boolean): Promise<StandInConsole> {
  let ended = false;
  const standIn: StandInConsole = { calls: [], managerEnded: () => (ended = true) };
  await page.exposeFunction('__bwcCommand', (cmd: string) => {
    standIn.calls.push(cmd);
    if (cmd === 'agent_key') return { value: ended ? { refused: 'port-held', message: PORT_HELD } : KEY };
    if (cmd === 'manager_state' && reportsManager) return { value: ended ? STOPPED : RUNNING };
    return { error: `Command ${cmd} not found` };
  });
  await page.addInitScript(() => {
    type Answer = { value?: unknown; error?: string };
    const command = (window as unknown as { __bwcCommand: (cmd: string) => Promise<Answer> }).__bwcCommand;
    const postMessage = async (message: string) => {
      const answer = await command((JSON.parse(message) as { cmd: string }).cmd);
      if (answer.error) throw new Error(answer.error);
      return answer.value;
    };
    Object.defineProperty(window, 'webkit', { value: { messageHandlers: { bwc: { postMessage } } } });
  });
  return standIn;
}

let listeners: Listener[] = [];
test.afterEach(async () => {
  await Promise.all(listeners.map((listener) => new Promise((resolve) => listener.server.close(resolve))));
  listeners = [];
});

for (const { console: which, reportsManager, learnsBy } of [
  // The page drops the key when the log stream closes or a request finds the port closed, and
  // asks for it again.
  { console: 'an older console, which only refuses the key', reportsManager: false, learnsBy: 'agent_key' },
  // The page asks for the manager's state first, and drops the key when it is not running.
  { console: 'a console that reports its manager stopped', reportsManager: true, learnsBy: 'manager_state' },
]) {
  test(`the program that took the port gets nothing, not even the earlier key: ${which}`, async ({ page }) => {
    const standIn = await standInConsole(page, reportsManager);
    const ours = await listen('our-mac');
    listeners.push(ours);
    await page.goto('/');
    await expect(page.locator('.device-card')).toContainText('our-mac');
    expect(ours.seen.every((line) => line.endsWith(`Bearer ${KEY}`) || line.startsWith('UPGRADE') || line.startsWith('OPTIONS'))).toBe(true);

    // The manager ends: its port is closed, then the other program listens on it.
    const closed = new Promise((resolve) => ours.server.close(resolve));
    ours.server.closeAllConnections();
    await closed;
    standIn.managerEnded();
    // The other program listens once the page has asked the console again.
    const endedAt = standIn.calls.length;
    await expect.poll(() => standIn.calls.slice(endedAt).includes(learnsBy), { timeout: 20_000 }).toBe(true);
    const polled = () => standIn.calls.filter((cmd) => cmd === 'manager_state').length;
    const stranger = await listen('made-up');
    listeners.push(stranger);

    await expect(page.locator('.service-banner')).toContainText(PORT_HELD, { timeout: 20_000 });
    await expect(page.locator('.runtime-card .badge')).toHaveText('◌ 状态未知');
    await expect(page.getByRole('button', { name: '开始配对' })).toBeDisabled();
    await expect(page.getByRole('button', { name: '显示配置文件' })).toBeDisabled();

    // Three status polls and as many tries of the live log later, still nothing reached the port.
    const strangerAt = polled();
    await expect.poll(polled, { timeout: 20_000 }).toBeGreaterThanOrEqual(strangerAt + 3);
    expect(stranger.seen).toEqual([]);
    expect(stranger.connections).toBe(0);
    await expect(page.getByText('made-up')).toHaveCount(0);
  });
}
