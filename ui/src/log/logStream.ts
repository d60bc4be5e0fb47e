// The live log connection: one WebSocket, opened again RECONNECT_DELAY_MS after every close (an
// error closes it first), until stopped. It runs in a worker where there is one (logStream.worker)
// and on the page otherwise.
import { type LogMessage, parseLogMessage } from './logBuffer';

export const RECONNECT_DELAY_MS = 1000;

const utf8 = new TextDecoder();

/** Every message is text: a binary frame's bytes are read as UTF-8. */
export function messageText(data: unknown): string {
  if (typeof data === 'string') return data;
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return utf8.decode(data as ArrayBuffer);
  return String(data);
}

/** The stream's subprotocol and the key beside it: a page cannot send the key as a header. */
export function logProtocols(key: string): string[] {
  return ['bwc.log', `bwc.key.${key}`];
}

/**
 * The service's key for the next connection, or null while there is none. `refused` names the key
 * of the connection that closed last: the service may have started again with a new one, or
 * another program may hold the port now. Only the console can tell (it looks at who listens before
 * it hands a key out), so the key is never tried on the port to find out.
 */
export type KeySource = (refused?: string) => Promise<LogKey | null>;

/** A key for the stream's given address, or a key with the address of the port it belongs to. */
export type LogKey = string | { key: string; url: string };

/** Connects and keeps reconnecting; every message is handed over parsed. Returns `stop`. */
export function openLogStream(
  url: string,
  onMessage: (message: LogMessage) => void,
  keySource: KeySource,
): () => void {
  let stopped = false;
  let socket: WebSocket | null = null;
  let retry: ReturnType<typeof setTimeout> | undefined;
  let refused: string | undefined;

  const reconnectLater = () => {
    if (!stopped) retry = setTimeout(connect, RECONNECT_DELAY_MS);
  };
  async function connect() {
    retry = undefined;
    const given = await keySource(refused).catch(() => null);
    if (stopped) return;
    const key = typeof given === 'string' ? given : given?.key;
    const address = typeof given === 'string' || !given ? url : given.url;
    if (!key) {
      reconnectLater(); // as while the service is away
      return;
    }
    try {
      socket = new WebSocket(address, logProtocols(key));
    } catch {
      reconnectLater();
      return;
    }
    // Binary frames arrive as bytes, read synchronously so that messages keep their order.
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => onMessage(parseLogMessage(messageText(event.data)));
    socket.onopen = () => {
      refused = undefined;
    };
    socket.onerror = () => socket?.close();
    // Whatever closed the stream, the next connection asks for the key again: a manager that
    // ended leaves the port to whoever takes it next, and the console checks that listener first.
    socket.onclose = () => {
      refused = key;
      reconnectLater();
    };
  }
  void connect();

  return () => {
    stopped = true;
    if (retry) clearTimeout(retry);
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.close();
    }
  };
}

/** What the worker posts: the messages received since its last post, oldest first. */
export type LogBatch = LogMessage[];

/** The worker asks the page for the service's key (only the page can reach the console). */
export interface KeyRequest {
  keyRequest: true;
  id: number;
  refused?: string;
}

/** What the page posts to the worker: the stream to open, then each key it asked for, by its id. */
export type WorkerInput = { url: string } | { key: LogKey | null; id: number };

/**
 * The worker's side of asking the page for keys: each request has its id, and each answer settles
 * the request of its id alone, so that requests may overlap and none waits for ever.
 */
export function keyRequests(post: (request: KeyRequest) => void) {
  const waiting = new Map<number, (key: LogKey | null) => void>();
  let lastId = 0;
  return {
    ask(refused?: string): Promise<LogKey | null> {
      const id = ++lastId;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        post({ keyRequest: true, id, refused });
      });
    },
    answer({ id, key }: { id: number; key: LogKey | null }) {
      waiting.get(id)?.(key);
      waiting.delete(id);
    },
  };
}

/** How long the worker gathers messages before posting them: about one frame. */
export const BATCH_MS = 16;
