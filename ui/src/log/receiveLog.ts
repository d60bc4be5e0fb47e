// Where the live log is received: in a worker when the page can start one, else on the page.
import type { LogMessage } from './logBuffer';
import { type LogBatch, openLogStream } from './logStream';

/**
 * Why a worker failed. An error inside the worker carries its message and place; a worker that
 * could not be loaded at all gets a bare error event with nothing to tell.
 */
export function workerFailure(event: Event): string {
  const error = event as Partial<ErrorEvent>;
  if (!error.message) return 'its script could not be loaded';
  return error.filename ? `${error.message} (${error.filename}:${error.lineno ?? 0})` : error.message;
}

/** Hands over the stream's messages in batches, oldest first, until the returned stop is called. */
export function receiveLog(url: string, onMessages: (messages: LogMessage[]) => void): () => void {
  const onPage = () => openLogStream(url, (message) => onMessages([message]));
  if (typeof Worker === 'undefined') return onPage();
  let worker: Worker;
  try {
    // Written out in place: this is the form the bundler recognises as a worker to build.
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
    console.error('live log worker failed; receiving on the page:', workerFailure(event));
    stopOnPage ??= onPage();
  };
  worker.postMessage(url);
  return () => {
    worker.terminate();
    stopOnPage?.();
  };
}
