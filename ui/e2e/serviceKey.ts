// The console's part in the browser tests: the page asks the native side for the Agent service's
// key (`agent_key`); here a stand-in bridge answers it, and refuses every other command.
import type { Page } from '@playwright/test';

/** `key` is asked at each call: null while there is none (the manager has not started yet). */
export async function handOutServiceKey(page: Page, key: () => string | null): Promise<void> {
  await page.exposeFunction('__bwcServiceKey', key);
  await page.addInitScript(() => {
    const ask = (window as unknown as { __bwcServiceKey: () => Promise<string | null> }).__bwcServiceKey;
    const postMessage = async (message: string) => {
      const { cmd } = JSON.parse(message) as { cmd: string };
      if (cmd !== 'agent_key') throw new Error(`Command ${cmd} not found`);
      const current = await ask();
      if (!current) throw new Error('No such file or directory (os error 2)');
      return current;
    };
    Object.defineProperty(window, 'webkit', { value: { messageHandlers: { bwc: { postMessage } } } });
  });
}
