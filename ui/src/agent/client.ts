// Client of the Agent's local HTTP service. Each request fails with the text the interface shows.
// Every request carries the service's key (./serviceKey); without one nothing is sent, and the
// screen behaves as when the service is away.
import { DEFAULT_SERVICE_PORT, logStreamUrl, serviceBase } from './localService';
import { checkedServiceKey, forgetServiceKey, keyRefusal, managerEnds, serviceKey, servicePortOf } from './serviceKey';
import type {
  AgentStatus,
  ExtensionListing,
  InstalledPackage,
  PackageInspection,
  Unpairing,
  ProxyStatus,
} from './types';

/** The service on its first-choice port; requests go to the port the console names with the key. */
export const AGENT_BASE = serviceBase(DEFAULT_SERVICE_PORT);
export const LOG_STREAM_URL = logStreamUrl(DEFAULT_SERVICE_PORT);

/** An example LAN server address, shown as a hint and as the placeholder device's server. */
export const EXAMPLE_SERVER_HOST = '192.168.1.20:8787';
export const EXAMPLE_SERVER_URL = `http://${EXAMPLE_SERVER_HOST}`;

type Json = Record<string, unknown>;

export const KEY_REQUIRED = '需要本机密钥';

/** A request the service does not answer in time fails with this text: a hung manager. */
export const NO_ANSWER = 'Agent 管理器无响应';

/** A poll gives up before the next one is due, so a hung service counts as a failed poll. */
export const POLL_TIMEOUT_MS = 2500;
/** An action waits longer: pairing asks the server, which may take up to 15 s. */
export const ACTION_TIMEOUT_MS = 20000;
/** An extension package is sent and checked whole: up to the service's own request limit. */
export const PACKAGE_TIMEOUT_MS = 60000;

/**
 * Runs one exchange with the service, reading of the reply included, within `ms`; past it the
 * request is abandoned (the key is dropped with it, see send) and the exchange fails with
 * NO_ANSWER. The key is asked for afresh first, so the console checks the port's listener for
 * every request. The clock starts once the key is known: a manager just started may take longer than a
 * poll to write its key, and the console bounds that wait itself. The timer is the page's own, so
 * a test's clock drives it.
 */
async function timed<T>(ms: number, exchange: (signal: AbortSignal) => Promise<T>): Promise<T> {
  await checkedServiceKey();
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error(NO_ANSWER));
    }, ms);
  });
  try {
    return await Promise.race([exchange(controller.signal), expired]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Sends with the key the console handed out just before (see timed): it looks at who listens on
 * the port as it answers, so the key and the body go to the user's own manager, not to a program
 * that took the port after the manager ended. A refused key is asked for again (and so checked
 * again) and the request sent once more, unless the manager ended meanwhile. A request that
 * cannot reach the service drops the key.
 */
async function send(path: string, init: RequestInit): Promise<Response> {
  const endsAtStart = managerEnds();
  for (let attempt = 0; ; attempt++) {
    const key = managerEnds() === endsAtStart ? await serviceKey() : null;
    if (!key || managerEnds() !== endsAtStart) throw new Error(keyRefusal() || KEY_REQUIRED);
    const headers = new Headers(init.headers);
    headers.set('authorization', `Bearer ${key}`);
    let response: Response;
    try {
      response = await fetch(serviceBase(servicePortOf(key)) + path, { ...init, headers });
    } catch (failure) {
      forgetServiceKey(key);
      throw failure;
    }
    if (response.status !== 401 || attempt > 0) return response;
    forgetServiceKey(key);
  }
}

function post(path: string, init: RequestInit): Promise<Response> {
  return send(path, { ...init, method: 'POST' });
}

function postJson(path: string, body: unknown, signal: AbortSignal): Promise<Response> {
  return post(path, { headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), signal });
}

function extensionPath(id: string, action: string): string {
  return `/api/extensions/${encodeURIComponent(id)}/${action}`;
}

function isObject(body: unknown): body is Json {
  return typeof body === 'object' && body !== null && !Array.isArray(body);
}

/** The reply's `error` text when it is a non-empty string. */
function errorField(body: unknown): string {
  const error = body && typeof body === 'object' ? (body as Json).error : undefined;
  return typeof error === 'string' ? error : '';
}

async function readJsonOrNull(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

/** The polls ask the service every few seconds: no HTTP cache is consulted or written for them. */
function poll(path: string, signal: AbortSignal): Promise<Response> {
  return send(path, { cache: 'no-store', signal });
}

export function fetchStatus(): Promise<AgentStatus> {
  return timed(POLL_TIMEOUT_MS, async (signal) => {
    const response = await poll('/api/status', signal);
    if (!response.ok) throw new Error('Cannot retrieve Agent status');
    return (await response.json()) as AgentStatus;
  });
}

/** Start, stop, restart or reveal the configuration: the reply is not examined. */
export function postAgentAction(path: string): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    await post(path, { signal });
  });
}

export function pair(serverUrl: string, code: string): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await postJson('/api/pair', { serverUrl, code }, signal);
    if (!response.ok) throw new Error(errorField(await response.json()) || '配对失败');
    const body = await readJsonOrNull(response);
    // The service answers a pairing with {paired: true, agentRunning}: anything else is no
    // pairing, whoever sent it.
    if (!isObject(body) || body.paired !== true || typeof body.agentRunning !== 'boolean')
      throw new Error('配对失败');
  });
}

/** Tells the server the device leaves (when it can be reached) and forgets the pairing here. */
export function unpair(): Promise<Unpairing> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await post('/api/unpair', { signal });
    const body = await readJsonOrNull(response);
    if (!response.ok) throw new Error(errorField(body) || '解除配对失败');
    if (!isObject(body) || body.paired !== false || typeof body.serverTold !== 'boolean' || typeof body.note !== 'string')
      throw new Error('解除配对失败');
    return { serverTold: body.serverTold, note: body.note };
  });
}

export function saveServerUrl(serverUrl: string): Promise<{ agentRunning: boolean }> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await postJson('/api/server-url', { serverUrl }, signal);
    const body: unknown = await response.json();
    if (!response.ok) throw new Error(errorField(body) || '保存服务器地址失败');
    // The service answers with the address it saved and {agentRunning}.
    if (!isObject(body) || typeof body.serverUrl !== 'string' || typeof body.agentRunning !== 'boolean')
      throw new Error('保存服务器地址失败');
    return { agentRunning: body.agentRunning };
  });
}

export interface ProxyChoice {
  mode: ProxyStatus['mode'];
  url?: string;
  username?: string;
  /** Left out: the saved password is kept. */
  password?: string;
}

export function saveProxy(choice: ProxyChoice): Promise<ProxyStatus> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await postJson('/api/proxy', choice, signal);
    const body = await readJsonOrNull(response);
    if (!response.ok) throw new Error(errorField(body) || '保存代理设置失败');
    if (!isObject(body) || typeof body.mode !== 'string') throw new Error('保存代理设置失败');
    return body as unknown as ProxyStatus;
  });
}

export function listExtensions(): Promise<ExtensionListing> {
  return timed(POLL_TIMEOUT_MS, async (signal) => {
    const response = await poll('/api/extensions', signal);
    if (!response.ok) throw new Error('无法读取扩展工具列表');
    const body = ((await response.json()) ?? {}) as Partial<ExtensionListing>;
    return {
      extensions: Array.isArray(body.extensions) ? body.extensions : [],
      issues: Array.isArray(body.issues) ? body.issues : [],
    };
  });
}

export function setExtensionEnabled(id: string, enabled: boolean): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await postJson(extensionPath(id, 'enabled'), { enabled }, signal);
    if (!response.ok) throw new Error(`保存失败（${response.status}）`);
  });
}

export const UNCONFIRMED_TRUST =
  '服务端没有确认此扩展的信任状态，请检查本地扩展文件是否已变化';

export function approveExtension(id: string): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await post(extensionPath(id, 'approve'), { signal });
    const body = await readJsonOrNull(response);
    if (!response.ok) {
      const error = errorField(body);
      throw new Error(error ? `信任失败：${error}` : `信任失败（HTTP ${response.status}）`);
    }
    const list = body && typeof body === 'object' ? (body as Json).extensions : undefined;
    const confirmed =
      Array.isArray(list) && list.some((entry: Json) => entry?.id === id && entry?.approved === true);
    if (!confirmed) throw new Error(UNCONFIRMED_TRUST);
  });
}

export function removeExtension(id: string): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await post(extensionPath(id, 'remove'), { signal });
    const body = await readJsonOrNull(response);
    if (!response.ok) throw new Error(errorField(body) || `移除失败（HTTP ${response.status}）`);
  });
}

/** Opens the extension's folder in the desktop's file manager. */
export function revealExtension(id: string): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await post(extensionPath(id, 'reveal'), { signal });
    const body = await readJsonOrNull(response);
    if (!response.ok) throw new Error(errorField(body) || `无法打开扩展文件夹（HTTP ${response.status}）`);
  });
}

export function reloadExtensions(): Promise<void> {
  return timed(ACTION_TIMEOUT_MS, async (signal) => {
    const response = await post('/api/extensions/reload', { signal });
    if (!response.ok) throw new Error(`热重载失败（${response.status}）`);
  });
}

export function inspectPackage(file: Blob): Promise<PackageInspection> {
  return timed(PACKAGE_TIMEOUT_MS, async (signal) => {
    const response = await post('/api/extensions/package/inspect', {
      headers: { 'content-type': 'application/zip' },
      body: file,
      signal,
    });
    const body = await response.json();
    if (!response.ok) throw new Error(errorField(body) || 'ZIP 校验失败');
    return body as PackageInspection;
  });
}

export function installPackage(file: Blob, sha256: string): Promise<InstalledPackage> {
  return timed(PACKAGE_TIMEOUT_MS, async (signal) => {
    const response = await post('/api/extensions/package/install', {
      headers: { 'content-type': 'application/zip', 'x-bwc-package-sha256': sha256 },
      body: file,
      signal,
    });
    const body = await response.json();
    if (!response.ok) throw new Error(errorField(body) || '扩展安装失败');
    return body as InstalledPackage;
  });
}

/** The message of a failure, or `fallback` when it carries none. */
export function failureText(failure: unknown, fallback: string): string {
  const message =
    failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return message || fallback;
}
