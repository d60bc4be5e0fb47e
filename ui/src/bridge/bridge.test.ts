import { afterEach, describe, expect, it } from 'vitest';
import { installBridge, removeBridge } from '../test/fakes';
import { BRIDGE_UNAVAILABLE, invoke, openChannel } from './bridge';
import { checkNode } from './commands';
import { setWindowTheme, updaterDownload } from './services';

afterEach(() => {
  removeBridge();
  delete window.__bwcChannel;
});

describe('bridge client', () => {
  it('sends the command and its arguments as one JSON text and resolves with the value', async () => {
    const calls = installBridge(() => ({ status: 'granted', detail: 'ok' }));
    await expect(checkNode('desktop', '')).resolves.toEqual({ status: 'granted', detail: 'ok' });
    await setWindowTheme(null);
    expect(calls).toEqual([
      { cmd: 'check_node', args: { target: 'desktop', path: '' } },
      { cmd: 'window:set_theme', args: { theme: null } },
    ]);
  });

  it.each([
    ['an Error from the web view', new Error('unknown file permission probe'), 'unknown file permission probe'],
    ['a plain string', 'Command nope not found', 'Command nope not found'],
  ])('rejects with a plain string when the native side fails with %s', async (_, failure, text) => {
    installBridge(() => {
      throw failure;
    });
    const rejection = await invoke('nope').catch((reason: unknown) => reason);
    expect(rejection).toBe(text);
  });

  it('rejects without a native side instead of throwing synchronously', async () => {
    removeBridge();
    const pending = setWindowTheme('dark');
    await expect(pending).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it('routes channel events to their own callback until closed', async () => {
    const seen: unknown[] = [];
    installBridge(async ({ args }) => {
      const id = args.onEvent as number;
      window.__bwcChannel!(id, { event: 'Started', data: { contentLength: 3 } });
      window.__bwcChannel!(id + 100, { event: 'Finished' }); // another channel: ignored
      window.__bwcChannel!(id, { event: 'Finished' });
      return 7;
    });
    await expect(updaterDownload(1, (event) => seen.push(event))).resolves.toBe(7);
    expect(seen).toEqual([{ event: 'Started', data: { contentLength: 3 } }, { event: 'Finished' }]);

    const late: unknown[] = [];
    const channel = openChannel((event) => late.push(event));
    channel.close();
    window.__bwcChannel!(channel.id, { event: 'Progress' });
    expect(late).toEqual([]);
  });
});
