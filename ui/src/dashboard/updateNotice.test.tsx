import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InstalledChange } from '../bridge/commands';
import type { BridgeCall } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

const NOTICE = '已安装新版本 0.1.6，重新启动 Brindlewood Console 以完成更新。';
const NEWER: InstalledChange = { kind: 'newer', version: '0.1.6', running: '0.1.5' };
const restartButton = () => screen.queryByRole('button', { name: '立即重新启动' });

/** The console's answers, switchable by the test: the installed update and the restart's outcome. */
function consoleAnswers() {
  const state = { installed: null as InstalledChange | null | 'fail', restart: 'hang' as 'hang' | 'fail' };
  const answer = (call: BridgeCall) => {
    if (call.cmd === 'app:version') return '0.1.5';
    if (call.cmd === 'installed_update') {
      if (state.installed === 'fail') throw new Error('Command installed_update not found');
      return state.installed;
    }
    if (call.cmd === 'restart_for_update') {
      // A restart that works never answers: the page goes away with the old version.
      if (state.restart === 'hang') return new Promise(() => {});
      throw new Error('The application did not restart: the request to exit was refused.');
    }
    return null;
  };
  return { state, answer };
}

describe('a newer version installed under the running console', () => {
  it('is announced with the next poll once the console reports it, and not before', async () => {
    const { state, answer } = consoleAnswers();
    const { bridgeCalls } = renderDashboard({ bridge: answer });
    await advance(0);
    expect(screen.queryByText(NOTICE, { selector: '.update-notice-text' })).not.toBeInTheDocument();

    state.installed = NEWER;
    await advance(3000);
    expect(screen.getByText(NOTICE, { selector: '.update-notice-text' })).toBeVisible();
    expect(screen.getByRole('status')).toHaveTextContent(NOTICE); // spoken once, politely
    expect(restartButton()).toBeEnabled();
    expect(bridgeCalls.filter((call) => call.cmd === 'installed_update')).toHaveLength(2);
    // Right after the connection banner.
    expect(document.querySelector('.hero')?.nextElementSibling).toHaveClass('update-notice');

    // A failed poll leaves what is on screen.
    state.installed = 'fail';
    await advance(3000);
    expect(screen.getByText(NOTICE, { selector: '.update-notice-text' })).toBeInTheDocument();
  });

  it.each([
    ['works: the page waits for the new version, the button stays disabled', 'hang' as const, null],
    ['is refused: the reason is shown and the button can be pressed again', 'fail' as const,
      '重新启动失败：The application did not restart: the request to exit was refused.'],
  ])('a press on "立即重新启动" asks the console to restart; when the restart %s', async (_, restart, shown) => {
    const { state, answer } = consoleAnswers();
    state.installed = NEWER;
    state.restart = restart;
    const { user, bridgeCalls } = renderDashboard({ bridge: answer });
    await advance(0);

    await user.click(restartButton() as HTMLElement);
    await advance(0);
    expect(bridgeCalls.filter((call) => call.cmd === 'restart_for_update')).toEqual([{ cmd: 'restart_for_update', args: {} }]);
    if (shown) {
      expect(screen.getByText(shown)).toBeInTheDocument();
      expect(restartButton()).toBeEnabled();
    } else {
      expect(restartButton()).toBeDisabled();
    }
  });
});

describe('what else the console may report of the installed bundle', () => {
  it.each([
    ['an older version is another version, not a new one', { kind: 'other', version: '0.1.4', running: '0.1.5' } as const,
      '已安装的版本 0.1.4 与正在运行的 0.1.5 不同，重新启动 Brindlewood Console 以使用该版本。', true],
    ['a removed application is said so, with nothing to restart', { kind: 'removed', running: '0.1.5' } as const,
      'Brindlewood Console 已被卸载。', false],
    ['an overlong version is cut short', { kind: 'newer', version: '1.0.0-' + 'x'.repeat(200), running: '0.1.5' } as const,
      `已安装新版本 1.0.0-${'x'.repeat(58)}…，重新启动 Brindlewood Console 以完成更新。`, true],
  ])('%s', async (_, installed, text, restartOffered) => {
    const { state, answer } = consoleAnswers();
    state.installed = installed;
    renderDashboard({ bridge: answer });
    await advance(0);
    expect(screen.getByText(text, { selector: '.update-notice-text' })).toBeVisible();
    expect(screen.queryByText(/新版本/, { selector: '.update-notice-text' }) !== null).toBe(installed.kind === 'newer');
    if (restartOffered) expect(restartButton()).toBeEnabled();
    else expect(restartButton()).toBeNull();
  });
});

describe('the version line', () => {
  it.each([
    ['the running version at the foot of the dashboard', () => '0.1.5', 'Brindlewood Console 0.1.5'],
    ['nothing when the console cannot say', () => { throw new Error('native bridge unavailable'); }, null],
  ])('shows %s', async (_, version, line) => {
    renderDashboard({ bridge: (call) => (call.cmd === 'app:version' ? version() : null) });
    await advance(0);
    const footer = document.querySelector('.version-line');
    if (line) {
      expect(footer).toHaveTextContent(line);
      expect(document.querySelector('.quick-card')?.nextElementSibling).toBe(footer);
    } else {
      expect(footer).toBeNull();
    }
  });
});
