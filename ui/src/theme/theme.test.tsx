import { screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installColourScheme, removeBridge } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';
import { applyInitialTheme, nextThemeMode, resolveTheme, type ThemeMode } from './theme';

const root = document.documentElement;
const themeCalls = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.cmd === 'window:set_theme').map((call) => call.args.theme);
const autostartCalls = (calls: { cmd: string }[]) =>
  calls.filter((call) => call.cmd.startsWith('autostart:')).map((call) => call.cmd);

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.removeAttribute('data-theme-mode');
  root.style.colorScheme = '';
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe('theme resolution at document load', () => {
  it.each([
    ['light', false, 'light', 'light'],
    ['light', true, 'light', 'light'],
    ['dark', false, 'dark', 'dark'],
    ['system', true, 'dark', 'system'],
    ['system', false, 'light', 'system'],
    [null, true, 'dark', 'system'],
    ['sepia', false, 'light', 'system'],
  ])('stored %s on a dark system %s draws %s with mode %s', (stored, dark, resolved, mode) => {
    if (stored !== null) localStorage.setItem('bwc-theme', stored);
    installColourScheme(dark);
    applyInitialTheme();
    expect(root.getAttribute('data-theme')).toBe(resolved);
    expect(root.getAttribute('data-theme-mode')).toBe(mode);
    expect(root.style.colorScheme).toBe(resolved);
    expect(localStorage.getItem('bwc-theme')).toBe(stored); // nothing written before the Dashboard
  });

  it('cycles system → light → dark → system and resolves the system mode', () => {
    const seen: ThemeMode[] = ['system'];
    for (let index = 0; index < 3; index += 1) seen.push(nextThemeMode(seen[index]));
    expect(seen).toEqual(['system', 'light', 'dark', 'system']);
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('light', true)).toBe('light');
  });
});

describe('theme button', () => {
  it('cycles through the three modes, storing each and telling the window', async () => {
    const { user, bridgeCalls } = renderDashboard({ dark: true });
    await advance(0);
    const button = () => screen.getByRole('button', { name: /^切换主题，当前为/ });
    expect(button()).toHaveAccessibleName('切换主题，当前为跟随系统');
    expect(button()).toHaveAttribute('title', '当前主题：跟随系统，点击切换');
    expect(localStorage.getItem('bwc-theme')).toBe('system');
    expect(root.getAttribute('data-theme')).toBe('dark');

    const expected = [
      ['light', 'light', '亮色'],
      ['dark', 'dark', '深色'],
      ['system', 'dark', '跟随系统'],
    ];
    for (const [mode, resolved, label] of expected) {
      await user.click(button());
      await advance(0);
      expect(root.getAttribute('data-theme-mode')).toBe(mode);
      expect(root.getAttribute('data-theme')).toBe(resolved);
      expect(localStorage.getItem('bwc-theme')).toBe(mode);
      expect(button()).toHaveAttribute('title', `当前主题：${label}，点击切换`);
    }
    expect(themeCalls(bridgeCalls)).toEqual([null, 'light', 'dark', null]);
  });

  it('follows a change of the system scheme live in the system mode', async () => {
    const { scheme, bridgeCalls } = renderDashboard({ dark: false });
    await advance(0);
    expect(root.getAttribute('data-theme')).toBe('light');
    scheme.set(true);
    await advance(0);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.colorScheme).toBe('dark');
    expect(themeCalls(bridgeCalls)).toEqual([null, null]);
  });

  it('overwrites an unknown stored value with system, and still themes the page without a native side', async () => {
    localStorage.setItem('bwc-theme', 'sepia');
    renderDashboard({ dark: true });
    removeBridge();
    await advance(0);
    expect(localStorage.getItem('bwc-theme')).toBe('system');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});

describe('more contrast button', () => {
  const button = () => screen.getByRole('button', { name: '高对比度' });
  afterEach(() => {
    delete root.dataset.systemContrast;
    delete root.dataset.contrast;
  });

  it('turns more contrast on and off, keeping the choice', async () => {
    const { user } = renderDashboard({ dark: false });
    await advance(0);
    expect(button()).toHaveAttribute('aria-pressed', 'false');
    expect(root.dataset.contrast).toBeUndefined();
    await user.click(button());
    await advance(0);
    expect(button()).toHaveAttribute('aria-pressed', 'true');
    expect(root.dataset.contrast).toBe('more');
    expect(localStorage.getItem('bwc-contrast')).toBe('more');
    await user.click(button());
    await advance(0);
    expect(root.dataset.contrast).toBeUndefined();
    expect(localStorage.getItem('bwc-contrast')).toBeNull();
  });

  it('stays on while the desktop asks for it, and goes back to the choice when it stops', async () => {
    renderDashboard({ dark: false });
    await advance(0);
    root.dataset.systemContrast = 'more';
    window.dispatchEvent(new Event('bwc-system-contrast'));
    await advance(0);
    expect(button()).toHaveAttribute('aria-pressed', 'true');
    expect(button()).toBeDisabled();
    expect(button()).toHaveAttribute('title', '高对比度：桌面已要求开启');
    expect(root.dataset.contrast).toBe('more');
    root.dataset.systemContrast = 'no-preference';
    window.dispatchEvent(new Event('bwc-system-contrast'));
    await advance(0);
    expect(button()).toBeEnabled();
    expect(button()).toHaveAttribute('aria-pressed', 'false');
    expect(root.dataset.contrast).toBeUndefined();
  });
});

describe('launch at login', () => {
  const switchOf = () => screen.getByRole('switch', { name: '切换开机自动启动' });

  it.each([
    ['the query answers true', () => true, 'true'],
    ['the query answers false', () => false, 'false'],
    ['the query fails', () => Promise.reject(new Error('no service')), 'false'],
  ])('reads the switch at start when %s', async (_, query, checked) => {
    renderDashboard({ bridge: ({ cmd }) => (cmd === 'autostart:is_enabled' ? query() : null) });
    await advance(0);
    expect(switchOf()).toHaveAttribute('aria-checked', checked);
  });

  it.each([
    // start state, answers of the second query, expected calls, switch afterwards
    ['off, enabled and confirmed', [false, false, true], ['autostart:enable'], 'true'],
    ['on, disabled and confirmed', [true, true, false], ['autostart:disable'], 'false'],
    ['off, enabled but the second query says off', [false, false, false], ['autostart:enable'], 'false'],
  ])('toggles from %s', async (_, answers, changes, checked) => {
    const queue = [...answers];
    const { user, bridgeCalls } = renderDashboard({
      bridge: ({ cmd }) => (cmd === 'autostart:is_enabled' ? queue.shift() : null),
    });
    await advance(0);
    await user.click(switchOf());
    await advance(0);
    expect(autostartCalls(bridgeCalls)).toEqual(['autostart:is_enabled', 'autostart:is_enabled', ...changes, 'autostart:is_enabled']);
    expect(switchOf()).toHaveAttribute('aria-checked', checked);
  });

  it('leaves the switch as it was and logs "autostart unavailable" when a step fails', async () => {
    let enabled = true;
    const { user } = renderDashboard({
      bridge: ({ cmd }) => {
        if (cmd === 'autostart:disable') throw new Error('permission denied (os error 13)');
        return cmd === 'autostart:is_enabled' ? enabled : null;
      },
    });
    await advance(0);
    expect(switchOf()).toHaveAttribute('aria-checked', 'true');
    const errors = vi.mocked(console.error);
    errors.mockClear();
    enabled = true;
    await user.click(switchOf());
    await advance(0);
    expect(switchOf()).toHaveAttribute('aria-checked', 'true');
    expect(errors).toHaveBeenCalledWith('autostart unavailable', 'permission denied (os error 13)');
  });

  it.each([
    ['enabling on a full disk', 'autostart:enable', 'No space left on device (os error 28)', '无法保存开机自动启动设置：磁盘空间不足（ENOSPC）'],
    ['enabling in a read-only home', 'autostart:enable', 'Read-only file system (os error 30)', '无法保存开机自动启动设置：磁盘为只读（EROFS）'],
    ['disabling without permission', 'autostart:disable', 'Permission denied (os error 13)', '无法保存开机自动启动设置：没有写入权限（EACCES）'],
    ['a failure of another kind', 'autostart:enable', 'the home directory could not be determined', '无法保存开机自动启动设置：the home directory could not be determined'],
  ])('says under the switch why %s failed, until a toggle succeeds', async (_, failing, error, line) => {
    let enabled = failing === 'autostart:disable';
    let fail = true;
    const { user } = renderDashboard({
      bridge: ({ cmd }) => {
        if (cmd === failing && fail) throw new Error(error);
        if (cmd === 'autostart:enable') enabled = true;
        if (cmd === 'autostart:disable') enabled = false;
        return cmd === 'autostart:is_enabled' ? enabled : null;
      },
    });
    await advance(0);
    const before = switchOf().getAttribute('aria-checked');
    await user.click(switchOf());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(new RegExp(`^${line}$`));
    expect(switchOf()).toHaveAttribute('aria-checked', before!);
    expect(switchOf()).toHaveAccessibleDescription(line);

    fail = false;
    await user.click(switchOf());
    await advance(0);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(switchOf()).not.toHaveAttribute('aria-checked', before!);
  });
});
