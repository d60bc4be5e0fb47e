import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakes';
import type { LogMessage } from './logBuffer';
import { receiveLog, workerFailure } from './receiveLog';

/** A worker that records what the page asks of it; the test plays its side. */
class FakeWorker {
  static instances: FakeWorker[] = [];
  onmessage: ((event: { data: LogMessage[] }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  posted: unknown[] = [];
  terminated = false;
  constructor(
    readonly url: URL,
    readonly options: WorkerOptions,
  ) {
    FakeWorker.instances.push(this);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
}

const URL_OF_STREAM = 'ws://127.0.0.1:43120/api/logs/live';
const KEY = 'ab'.repeat(32);
const keySource = vi.fn(async (_refused?: string) => KEY);

afterEach(() => {
  vi.unstubAllGlobals();
  FakeWorker.instances = [];
});

describe('where the live log is received', () => {
  it('hands the worker the stream, answers its key requests and passes its batches on; stopping ends the worker', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    FakeWebSocket.install();
    const batches: LogMessage[][] = [];
    const stop = receiveLog(URL_OF_STREAM, (messages) => batches.push(messages), keySource);
    const [worker] = FakeWorker.instances;
    expect(worker.posted).toEqual([{ url: URL_OF_STREAM }]);
    // The worker cannot reach the console: the page asks for the key, naming the refused one.
    worker.onmessage!({ data: { keyRequest: true, id: 7, refused: 'old' } as never });
    await vi.waitFor(() => expect(worker.posted).toEqual([{ url: URL_OF_STREAM }, { key: KEY, id: 7 }]));
    expect(keySource).toHaveBeenLastCalledWith('old');
    expect(worker.options).toEqual({ type: 'module' });
    expect(FakeWebSocket.instances).toHaveLength(0); // the page opens no socket of its own
    worker.onmessage!({ data: [{ kind: 'line', line: 'a' }, { kind: 'line', line: 'b' }] });
    expect(batches).toEqual([[{ kind: 'line', line: 'a' }, { kind: 'line', line: 'b' }]]);
    stop();
    expect(worker.terminated).toBe(true);
  });

  it('receives on the page when the worker fails, and stops that stream too', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    FakeWebSocket.install();
    const batches: LogMessage[][] = [];
    const stop = receiveLog(URL_OF_STREAM, (messages) => batches.push(messages), keySource);
    const [worker] = FakeWorker.instances;
    worker.onerror!(Object.assign(new Event('error'), { preventDefault() {} }));
    expect(console.error).toHaveBeenCalledWith('live log worker failed; receiving on the page:', 'its script could not be loaded');
    expect(worker.terminated).toBe(true);
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    expect(FakeWebSocket.latest().url).toBe(URL_OF_STREAM);
    expect(FakeWebSocket.latest().protocols).toEqual(['bwc.log', `bwc.key.${KEY}`]);
    FakeWebSocket.latest().send('{"type":"line","line":"on the page"}');
    expect(batches).toEqual([[{ kind: 'line', line: 'on the page' }]]);
    stop();
    expect(FakeWebSocket.latest().closed).toBe(true);
  });

  it.each([
    ['a script that could not be loaded', new Event('error'), 'its script could not be loaded'],
    ['an error in the script', new ErrorEvent('error', { message: 'boom', filename: 'w.js', lineno: 3 }), 'boom (w.js:3)'],
    ['an error without its place', new ErrorEvent('error', { message: 'boom' }), 'boom'],
  ])('tells why the worker failed: %s', (_, event, reason) => {
    expect(workerFailure(event)).toBe(reason);
  });
});
