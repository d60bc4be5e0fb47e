// Client of the page↔native bridge (docs/bridge.md). Every call resolves with the JSON answer or
// rejects with a plain string, also outside the native app where the message handler is absent.

type Handler = { postMessage(message: string): Promise<unknown> };
type ChannelCallback = (event: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { bwc?: Handler } };
    __bwcChannel?: (id: number, event: unknown) => void;
  }
}

export const BRIDGE_UNAVAILABLE = 'native bridge unavailable';

function handler(): Handler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.bwc;
}

export function bridgeAvailable(): boolean {
  return handler() !== undefined;
}

/** The plain text of whatever a failed call threw or rejected with. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Calls a shell command (`check_node`) or a platform service operation (`window:set_theme`). */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = handler();
  if (!target) throw BRIDGE_UNAVAILABLE;
  try {
    return (await target.postMessage(JSON.stringify({ cmd, args }))) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

// Channels: a long operation reports events to the page through window.__bwcChannel(id, event).
const channels = new Map<number, ChannelCallback>();
let nextChannelId = 1;

function installChannelEntry(): void {
  if (typeof window === 'undefined' || window.__bwcChannel) return;
  window.__bwcChannel = (id, event) => {
    const callback = channels.get(id);
    if (callback) callback(event);
  };
}

export interface Channel {
  id: number;
  close(): void;
}

/** Opens a channel whose events go to `onEvent` until it is closed. */
export function openChannel(onEvent: ChannelCallback): Channel {
  installChannelEntry();
  const id = nextChannelId++;
  channels.set(id, onEvent);
  return { id, close: () => void channels.delete(id) };
}
