// Where the live log is received: in a worker when the page can start one, else on the page.
import type { LogMessage } from './logBuffer';
import { type KeyRequest, type KeySource, type LogBatch, openLogStream, type WorkerInput } from './logStream';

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
    worker = new Worker(new URL('./logStream.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return onPage();
  }
  let stopOnPage: (() => void) | null = null;
  const post = (input: WorkerInput) => worker.postMessage(input);
  worker.onmessage = (event: MessageEvent<LogBatch | KeyRequest>) => {
    const data = event.data;
    if (Array.isArray(data)) onMessages(data);
    else if (data?.keyRequest) void keySource(data.refused).then((key) => post({ key }), () => post({ key: null }));
  };
  // A worker that cannot load or fails leaves the stream to the page.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    console.error('live log worker failed; receiving on the page', event.message);
    stopOnPage ??= onPage();
  };
  post({ url });
  return () => {
    worker.terminate();
    stopOnPage?.();
  };
}
