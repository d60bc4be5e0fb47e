import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeBridge } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

const switchOf = () => screen.getByRole('switch', { name: '切换桌面通知' });
const settingCalls = (calls: { cmd: string }[]) =>
  calls.filter((call) => call.cmd.startsWith('notifications:')).map((call) => call.cmd);

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe('desktop notifications switch', () => {
  it('sits below the launch-at-login switch in the run control card', async () => {
    renderDashboard();
    await advance(0);
    const labels = [...document.querySelectorAll('.runtime-card .row-label')].map((label) => label.textContent);
    expect(labels.slice(-2)).toEqual(['开机自动启动', '桌面通知']);
  });

  it.each([
    ['the setting is on', () => true, 'true'],
    ['the setting is off', () => false, 'false'],
    ['the query fails', () => Promise.reject(new Error('no service')), 'true'],
  ])('reads the switch at start when %s', async (_, query, checked) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderDashboard({ bridge: ({ cmd }) => (cmd === 'notifications:is_enabled' ? query() : null) });
    await advance(0);
    expect(switchOf()).toHaveAttribute('aria-checked', checked);
  });

  it.each([
    // setting before, what the change does, calls made, switch afterwards, line shown
    ['on, switched off', true, null, ['notifications:disable'], 'false', null],
    ['off, switched on', false, null, ['notifications:enable'], 'true', null],
    ['on, the save fails', true, '无法保存设置：No space left on device', ['notifications:disable'], 'true', '无法保存设置：No space left on device'],
  ])('toggles from %s', async (_, before, failure, changes, checked, line) => {
    let enabled = before;
    const { user, bridgeCalls } = renderDashboard({
      bridge: ({ cmd }) => {
        if (cmd === 'notifications:is_enabled') return enabled;
        if (cmd === 'notifications:enable' || cmd === 'notifications:disable') {
          if (failure) throw new Error(failure);
          enabled = cmd === 'notifications:enable';
        }
        return null;
      },
    });
    await advance(0);
    await user.click(switchOf());
    await advance(0);
    expect(settingCalls(bridgeCalls)).toEqual(['notifications:is_enabled', 'notifications:is_enabled', ...changes, 'notifications:is_enabled']);
    expect(switchOf()).toHaveAttribute('aria-checked', checked);
    if (line) expect(screen.getByRole('alert')).toHaveTextContent(line);
    else expect(screen.queryByText(/无法保存设置/)).toBeNull();
  });
});
