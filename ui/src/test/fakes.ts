// Stand-ins for the browser's surroundings in unit tests: the Agent's HTTP service (behind fetch),
// its log WebSocket, the native bridge, the colour-scheme media query and the clipboard.
import { vi } from 'vitest';
import type { AgentStatus } from '../agent/types';

export interface SeenRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

export type Reply =
  | { status?: number; json?: unknown; text?: string }
  | 'refused'
  /** Never answered, as by a stopped process; fails as fetch does once the request is aborted. */
  | 'hang'
  | Promise<{ status?: number; json?: unknown; text?: string }>;
type Route = (request: SeenRequest) => Reply;

export const REFUSED_TEXT = 'Failed to fetch';

/** The key the fake console hands out and the fake service expects. */
export const SERVICE_KEY = 'c0ffee'.repeat(10) + 'c0de';

/**
 * A table of routes keyed "METHOD /path"; unknown routes answer 404. A request without the current
 * key (`key`, null for none accepted) gets 401 and is not recorded.
 */
export class FakeAgent {
  readonly requests: SeenRequest[] = [];
  readonly refused: SeenRequest[] = [];
  key: string | null = SERVICE_KEY;
  private routes = new Map<string, Route>();

  on(key: string, route: Route | Reply): this {
    this.routes.set(key, typeof route === 'function' ? route : () => route);
    return this;
  }

  sent(key: string): SeenRequest[] {
    return this.requests.filter((request) => `${request.method} ${request.path}` === key);
  }

  install(): this {
    vi.stubGlobal('fetch', (input: string, init: RequestInit = {}) => this.fetch(input, init));
    return this;
  }

  private async fetch(input: string, init: RequestInit): Promise<Response> {
    const url = new URL(input);
    const method = init.method ?? 'GET';
    const headers = Object.fromEntries(new Headers(init.headers).entries());
    let body: unknown = init.body;
    if (typeof body === 'string' && headers['content-type'] === 'application/json') body = JSON.parse(body);
    const request = { method, path: url.pathname, headers, body };
    if (this.key === null || headers.authorization !== `Bearer ${this.key}`) {
      this.refused.push(request);
      return new Response(JSON.stringify({ error: '需要本机密钥' }), { status: 401 });
    }
    this.requests.push(request);
    const route = this.routes.get(`${method} ${url.pathname}`);
    const reply = route ? await route(request) : { status: 404, json: { error: 'not found' } };
    if (reply === 'refused') throw new TypeError(REFUSED_TEXT);
    if (reply === 'hang') {
      return new Promise<Response>((_, reject) => {
        const signal = init.signal;
        const fail = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
        if (signal?.aborted) fail();
        signal?.addEventListener('abort', fail);
      });
    }
    const text = reply.text ?? (reply.json === undefined ? '' : JSON.stringify(reply.json));
    return new Response(text, { status: reply.status ?? 200 });
  }
}

export function status(overrides: Partial<AgentStatus> = {}, device: Partial<AgentStatus['device']> = {}): AgentStatus {
  return {
    connected: true,
    paired: true,
    agentRunning: true,
    activities: [],
    ...overrides,
    device: { name: 'studio-mac', id: 'dev-42', server: '10.0.0.5:8787', serverUrl: 'http://10.0.0.5:8787', ...device },
  };
}

/** A WebSocket whose server side the test drives. */
export class FakeWebSocket {
  static instances: FakeWebSocket[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  binaryType = 'blob';
  closed = false;

  constructor(
    readonly url: string,
    readonly protocols?: string | string[],
  ) {
    FakeWebSocket.instances.push(this);
  }

  static latest(): FakeWebSocket {
    return FakeWebSocket.instances[FakeWebSocket.instances.length - 1];
  }

  static install(): void {
    FakeWebSocket.instances = [];
    vi.stubGlobal('WebSocket', FakeWebSocket);
  }

  send(data: unknown): void {
    const binary = Object.prototype.toString.call(data) === '[object ArrayBuffer]';
    const frame = typeof data === 'string' || binary ? data : JSON.stringify(data);
    this.onmessage?.({ data: frame });
  }

  fail(): void {
    this.onerror?.();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

export type BridgeCall = { cmd: string; args: Record<string, unknown> };

/**
 * The native message handler: `answer` returns the value or throws like the native side. The
 * service's key (`agent_key`) is answered apart and not recorded: `serviceKey` null refuses it.
 */
export type KeyAnswer = string | null | KeyObject | (() => string | null | KeyObject);
/** The console's answer of the page's form: the key with its port, or a refusal with its code. */
export type KeyObject = { key: string; port: number } | { refused: string; message: string };

/** Whether the fake console's `manager_state` says its manager runs (a console without one: yes). */
function managerRuns(answer: (call: BridgeCall) => unknown): boolean {
  try {
    const state = answer({ cmd: 'manager_state', args: {} }) as { state?: unknown } | null;
    return !state || typeof state !== 'object' || state.state === undefined || state.state === 'running';
  } catch {
    return true;
  }
}

export function installBridge(
  answer: (call: BridgeCall) => unknown,
  { serviceKey = SERVICE_KEY as KeyAnswer } = {},
): BridgeCall[] {
  const calls: BridgeCall[] = [];
  window.webkit = {
    messageHandlers: {
      bwc: {
        postMessage: async (message: string) => {
          const call = JSON.parse(message) as BridgeCall;
          if (call.cmd === 'agent_key') {
            // As the console: no key while its own manager is not running.
            if (!managerRuns(answer)) throw new Error('the Agent manager is not running');
            const key = typeof serviceKey === 'function' ? serviceKey() : serviceKey;
            if (key === null) throw new Error('No such file or directory (os error 2)');
            return key;
          }
          calls.push(call);
          return answer(call);
        },
      },
    },
  };
  return calls;
}

export function removeBridge(): void {
  delete window.webkit;
}

/** The "(prefers-color-scheme: dark)" query, switchable by the test. */
export function installColourScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(value: boolean) {
      dark = value;
      listeners.forEach((listener) => listener());
    },
  };
}

export function installClipboard(): string[] {
  const writes: string[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text: string) => void writes.push(text) },
  });
  return writes;
}
