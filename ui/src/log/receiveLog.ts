// Where the live log is received: in a worker when the page can start one, else on the page.
import type { LogMessage } from './logBuffer';
import { type LogBatch, openLogStream } from './logStream';

/** Hands over the stream's messages in batches, oldest first, until the returned stop is called. */
export function receiveLog(url: string, onMessages: (messages: LogMessage[]) => void): () => void {
  const onPage = () => openLogStream(url, (message) => onMessages([message]));
  if (typeof Worker === 'undefined') return onPage();
  let worker: Worker;
  try {
    worker = new Worker(new URL('./logStream.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return onPage();
  }
  let stopOnPage: (() => void) | null = null;
  worker.onmessage = (event: MessageEvent<LogBatch>) => onMessages(event.data);
  // A worker that cannot load or fails leaves the stream to the page.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    console.error('live log worker failed; receiving on the page', event.message);
    stopOnPage ??= onPage();
  };
  worker.postMessage(url);
  return () => {
    worker.terminate();
    stopOnPage?.();
  };
}
