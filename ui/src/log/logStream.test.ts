import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakes';
import { keyRequests, openLogStream, RECONNECT_DELAY_MS, serviceRefusesKey } from './logStream';

const URL_OF_STREAM = 'ws://127.0.0.1:43120/api/logs/live';
const KEY = 'ab'.repeat(32);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the live log key', () => {
  // A connection that closes before it opens: the service is away, it refused the key (401), or
  // it refused the connection for another reason. Only the 401 marks the key refused.
  it.each([
    ['the service is away', () => Promise.reject(new TypeError('Failed to fetch')), undefined],
    ['the service refuses the key (401)', () => Promise.resolve(new Response(null, { status: 401 })), KEY],
    ['the service refuses another way (429)', () => Promise.resolve(new Response(null, { status: 429 })), undefined],
  ])('%s', async (_, answer, refused) => {
    vi.useFakeTimers();
    FakeWebSocket.install();
    const fetched = vi.fn(answer);
    vi.stubGlobal('fetch', fetched);
    const keySource = vi.fn(async (_refused?: string) => KEY);
    const stop = openLogStream(URL_OF_STREAM, () => {}, keySource);
    for (let attempt = 1; attempt <= 3; attempt++) {
      await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(attempt));
      FakeWebSocket.latest().fail();
      await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    }
    expect(keySource.mock.calls.map(([named]) => named)).toEqual([undefined, refused, refused, refused]);
    expect(fetched).toHaveBeenLastCalledWith('http://127.0.0.1:43120/api/status', {
      headers: { authorization: `Bearer ${KEY}` },
      cache: 'no-store',
    });
    stop();
  });

  it('asks whether the key is refused only after a connection that never opened', async () => {
    const fetched = vi.fn(async () => new Response(null, { status: 200 }));
    vi.stubGlobal('fetch', fetched);
    expect(await serviceRefusesKey(URL_OF_STREAM)(KEY)).toBe(false);
    FakeWebSocket.install();
    const keySource = vi.fn(async () => KEY);
    const stop = openLogStream(URL_OF_STREAM, () => {}, keySource, fetched as never);
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    fetched.mockClear();
    FakeWebSocket.latest().onopen!();
    FakeWebSocket.latest().close();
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
