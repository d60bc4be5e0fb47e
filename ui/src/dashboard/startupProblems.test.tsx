import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BridgeCall } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

const FULL = 'Error writing to image file: No space left on device';

describe('what failed at the console start without ending it', () => {
  it.each([
    ['nothing: no line', [], []],
    ['no tray icon', [{ what: 'tray', error: `cannot write the tray icon: ${FULL}` }], [`无法显示托盘图标：cannot write the tray icon: ${FULL}`]],
    [
      'no single instance and no tray icon',
      [
        { what: 'single-instance', error: 'cannot open /run/user/0/x/instance.lock: No space left on device (os error 28)' },
        { what: 'tray', error: 'cannot create /run/user/0/x/icons' },
      ],
      [
        '无法确保只运行一个 Brindlewood Console：cannot open /run/user/0/x/instance.lock: No space left on device (os error 28)',
        '无法显示托盘图标：cannot create /run/user/0/x/icons',
      ],
    ],
    ['a console that cannot say: no line', new Error('Command startup_problems not found'), []],
  ])('%s', async (_, answer, lines) => {
    const { bridgeCalls } = renderDashboard({
      bridge: (call: BridgeCall) => {
        if (call.cmd !== 'startup_problems') return null;
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    await advance(0);
    const shown = [...document.querySelectorAll('.startup-problems .service-banner-message')].map((p) => p.textContent);
    expect(shown).toEqual(lines);
    if (lines.length) expect(screen.getByRole('alert')).toHaveTextContent(lines[0]);
    await advance(6000);
    expect(bridgeCalls.filter((call) => call.cmd === 'startup_problems')).toHaveLength(1);
  });
});
