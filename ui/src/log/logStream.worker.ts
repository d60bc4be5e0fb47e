// Receives the live log off the page's main thread: a busy stream costs the page one message per
// frame instead of one per line. The page posts the stream's URL once; closing is terminating.
import type { LogMessage } from './logBuffer';
import { BATCH_MS, openLogStream } from './logStream';

let pending: LogMessage[] = [];
let flushTimer: ReturnType<typeof setTimeout> | undefined;

function flush() {
  flushTimer = undefined;
  const batch = pending;
  pending = [];
  postMessage(batch);
}

self.onmessage = (event: MessageEvent<string>) => {
  openLogStream(event.data, (message) => {
    pending.push(message);
    flushTimer ??= setTimeout(flush, BATCH_MS);
  });
};
