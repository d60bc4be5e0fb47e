// Receives the live log off the page's main thread: a busy stream costs the page one message per
// frame instead of one per line. The page posts the stream's URL once and answers each request for
// the service's key; closing is terminating.
import type { LogMessage } from './logBuffer';
import { BATCH_MS, keyRequests, openLogStream, type WorkerInput } from './logStream';

let pending: LogMessage[] = [];
let flushTimer: ReturnType<typeof setTimeout> | undefined;
const keys = keyRequests((request) => postMessage(request));

function flush() {
  flushTimer = undefined;
  const batch = pending;
  pending = [];
  postMessage(batch);
}

self.onmessage = (event: MessageEvent<WorkerInput>) => {
  const input = event.data;
  if ('key' in input) {
    keys.answer(input);
    return;
  }
  openLogStream(
    input.url,
    (message) => {
      pending.push(message);
      flushTimer ??= setTimeout(flush, BATCH_MS);
    },
    keys.ask,
  );
};
