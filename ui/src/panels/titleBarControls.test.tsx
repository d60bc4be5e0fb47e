import { screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { advance, renderDashboard } from '../test/renderDashboard';

// The platform as the web view reports it, switched per test.
const platform = vi.hoisted(() => ({ mac: true }));
vi.mock('../platform', () => ({
  get isMac() {
    return platform.mac;
  },
}));

vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  vi.useRealTimers();
  platform.mac = true;
});

const titleButtons = () =>
  within(document.querySelector('.titlebar-actions') as HTMLElement)
    .getAllByRole('button')
    .map((button) => button.getAttribute('aria-label') ?? button.textContent);
const overlay = () => document.querySelector('.permissions-overlay');
const permissionsButton = () => screen.getByRole('button', { name: '权限检测' });

describe('macOS title-bar controls', () => {
  it('holds the update control, the permissions button, the About, the contrast and the theme buttons, in this order', async () => {
    renderDashboard();
    await advance(0);
    expect(await screen.findByRole('button', { name: '打开更新管理' })).toBeInTheDocument();
    expect(titleButtons()).toEqual(['打开更新管理', '权限检测', '关于 Brindlewood Console', '高对比度', '切换主题，当前为跟随系统']);
    const button = permissionsButton();
    expect(button).toHaveAttribute('title', '打开 macOS 权限与诊断');
    expect(button).toHaveAttribute('aria-haspopup', 'dialog');
    expect(button).toHaveAttribute('aria-controls', 'macos-permissions-dialog');
    expect(button).toHaveAttribute('aria-expanded', 'false');
    expect(overlay()).toBeNull(); // not created before the first press
  });

  it('opens the dialog, closes it by button, Escape and backdrop, and keeps the panel', async () => {
    const { user, bridgeCalls } = renderDashboard({
      bridge: ({ cmd }) => (cmd === 'check_node' ? { status: 'granted', detail: '可以写入' } : null),
    });
    await advance(0);
    await user.click(permissionsButton());
    const dialog = screen.getByRole('dialog', { name: '权限与诊断' });
    expect(dialog).toHaveAttribute('id', 'macos-permissions-dialog');
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveTextContent('仅在首次安装、升级或排查故障时使用');
    expect(permissionsButton()).toHaveAttribute('aria-expanded', 'true');
    await user.click(await within(dialog).findByRole('button', { name: '检测路径' }));
    expect(await within(dialog).findByText('检测完成：自定义路径 · 已授权 / 可访问')).toBeInTheDocument();

    const closeBy = [
      () => user.click(within(dialog).getByRole('button', { name: '关闭权限与诊断' })),
      () => user.keyboard('{Escape}'),
      () => user.click(overlay()!),
    ];
    for (const close of closeBy) {
      await close();
      expect(overlay()).toHaveClass('permissions-overlay-hidden');
      expect(overlay()).toHaveAttribute('aria-hidden', 'true');
      expect(permissionsButton()).toHaveAttribute('aria-expanded', 'false');
      await user.click(permissionsButton());
      expect(overlay()).not.toHaveClass('permissions-overlay-hidden');
      // The same panel, with its result and message, is shown again.
      expect(within(dialog).getByText('检测完成：自定义路径 · 已授权 / 可访问')).toBeInTheDocument();
    }
    // A press inside the dialog does not close it.
    await user.click(within(dialog).getByText('权限与诊断'));
    expect(overlay()).not.toHaveClass('permissions-overlay-hidden');
    expect(bridgeCalls.filter((call) => call.cmd === 'check_node')).toHaveLength(1);
  });

  it('exists only on macOS', async () => {
    platform.mac = false;
    const { bridgeCalls } = renderDashboard();
    await advance(13_000);
    expect(titleButtons()).toEqual(['关于 Brindlewood Console', '高对比度', '切换主题，当前为跟随系统']);
    expect(overlay()).toBeNull();
    expect(bridgeCalls.map((call) => call.cmd)).not.toContain('updater:check');
  });
});
