// Where the live log is received: in a worker when the page can start one, else on the page.
import type { LogMessage } from './logBuffer';
import { type KeyRequest, type KeySource, type LogBatch, openLogStream, type WorkerInput } from './logStream';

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
export function receiveLog(
  url: string,
  onMessages: (messages: LogMessage[]) => void,
  keySource: KeySource,
): () => void {
  const onPage = () => openLogStream(url, (message) => onMessages([message]), keySource);
  if (typeof Worker === 'undefined') return onPage();
  let worker: Worker;
  try {
    // Written out in place: this is the form the bundler recognises as a worker to build.
    worker = new Worker(new URL('./logStream.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return onPage();
  }
  let stopOnPage: (() => void) | null = null;
  const post = (input: WorkerInput) => worker.postMessage(input);
  worker.onmessage = (event: MessageEvent<LogBatch | KeyRequest>) => {
    const data = event.data;
    if (Array.isArray(data)) onMessages(data);
    else if (data?.keyRequest) {
      const { id } = data;
      void keySource(data.refused).then((key) => post({ key, id }), () => post({ key: null, id }));
    }
  };
  // A worker that cannot load or fails leaves the stream to the page.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    console.error('live log worker failed; receiving on the page:', workerFailure(event));
    stopOnPage ??= onPage();
  };
  post({ url });
  return () => {
    worker.terminate();
    stopOnPage?.();
  };
}
