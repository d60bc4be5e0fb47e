// Receives the live log off the page's main thread: a busy stream costs the page one message per
// frame instead of one per line. The page posts the stream's URL once and answers each request for
// the service's key; closing is terminating.
import type { LogMessage } from './logBuffer';
import { BATCH_MS, type KeyRequest, openLogStream, type WorkerInput } from './logStream';

let pending: LogMessage[] = [];
let flushTimer: ReturnType<typeof setTimeout> | undefined;
let keyAnswer: ((key: string | null) => void) | null = null;

function flush() {
  flushTimer = undefined;
  const batch = pending;
  pending = [];
  postMessage(batch);
}

function askPageForKey(refused?: string): Promise<string | null> {
  return new Promise((resolve) => {
    keyAnswer = resolve;
    postMessage({ keyRequest: true, refused } satisfies KeyRequest);
  });
}

self.onmessage = (event: MessageEvent<WorkerInput>) => {
  const input = event.data;
  if ('key' in input) {
    keyAnswer?.(input.key);
    keyAnswer = null;
    return;
  }
  openLogStream(
    input.url,
    (message) => {
      pending.push(message);
      flushTimer ??= setTimeout(flush, BATCH_MS);
    },
    askPageForKey,
  );
};
