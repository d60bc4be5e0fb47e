import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakes';
import { keyRequests, openLogStream, RECONNECT_DELAY_MS } from './logStream';

const URL_OF_STREAM = 'ws://127.0.0.1:43120/api/logs/live';
const KEY = 'ab'.repeat(32);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the live log key', () => {
  // A connection that closes, opened or not: the service is away, it refused the key, or another
  // program took the port. The next connection asks the console, which knows who listens; the
  // key itself is never tried on the port to find out.
  it.each([
    ['closes before it opens', false],
    ['closes after it opened', true],
  ])('a connection that %s makes the next one ask the console again', async (_, opens) => {
    vi.useFakeTimers();
    FakeWebSocket.install();
    const fetched = vi.fn();
    vi.stubGlobal('fetch', fetched);
    const keySource = vi.fn(async (_refused?: string) => KEY);
    const stop = openLogStream(URL_OF_STREAM, () => {}, keySource);
    for (let attempt = 1; attempt <= 3; attempt++) {
      await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(attempt));
      if (opens) FakeWebSocket.latest().onopen!();
      FakeWebSocket.latest().fail();
      await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    }
    expect(keySource.mock.calls.map(([named]) => named)).toEqual([undefined, KEY, KEY, KEY]);
    expect(fetched).not.toHaveBeenCalled();
    stop();
  });

  it("answers each of the worker's overlapping key requests by its id", async () => {
    const posted: unknown[] = [];
    const keys = keyRequests((request) => posted.push(request));
    const first = keys.ask();
    const second = keys.ask('old');
    expect(posted).toEqual([
      { keyRequest: true, id: 1, refused: undefined },
      { keyRequest: true, id: 2, refused: 'old' },
    ]);
    keys.answer({ id: 2, key: 'new' });
    keys.answer({ id: 1, key: null });
    keys.answer({ id: 1, key: 'late' }); // answered already: nothing changes
    expect(await Promise.all([first, second])).toEqual([null, 'new']);
  });
});
