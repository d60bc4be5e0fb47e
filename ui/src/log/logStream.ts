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

/** Connects and keeps reconnecting; every message is handed over parsed. Returns `stop`. */
export function openLogStream(url: string, onMessage: (message: LogMessage) => void): () => void {
  let stopped = false;
  let socket: WebSocket | null = null;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const reconnectLater = () => {
    if (!stopped) retry = setTimeout(connect, RECONNECT_DELAY_MS);
  };
  function connect() {
    retry = undefined;
    try {
      socket = new WebSocket(url);
    } catch {
      reconnectLater();
      return;
    }
    // Binary frames arrive as bytes, read synchronously so that messages keep their order.
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => onMessage(parseLogMessage(messageText(event.data)));
    socket.onerror = () => socket?.close();
    socket.onclose = reconnectLater;
  }
  connect();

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

/** How long the worker gathers messages before posting them: about one frame. */
export const BATCH_MS = 16;
