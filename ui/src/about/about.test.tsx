import { act, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AboutInfo } from '../bridge/commands';
import { FakeAgent, status, type BridgeCall } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';
import { SHOW_ABOUT_EVENT } from './useAboutDialog';

afterEach(() => {
  vi.useRealTimers();
});

const ABOUT: AboutInfo = {
  name: 'Brindlewood Console',
  version: '0.1.5',
  buildDate: '2027-01-04',
  commit: '8067429b4ff4',
  versions: [
    { name: 'WebKitGTK', version: '2.50.6' },
    { name: 'GTK', version: '3.24.38' },
    { name: 'Node.js', version: '26.15.1' },
  ],
  folders: [
    { what: 'agent', path: '/home/u/.brindlewood-console' },
    { what: 'window-state', path: '/home/u/.local/state/com.ashgrove.brindlewood-console' },
  ],
  licences: {
    notice: 'Copyright (C) 2026 Ashgrove.',
    components: [{ name: 'react', version: '19.3.1', licence: 'MIT', part: '界面' }],
    texts: { MIT: 'Permission is hereby granted' },
  },
};

function consoleBridge(save: (call: BridgeCall) => unknown) {
  return (call: BridgeCall) => {
    if (call.cmd === 'about') return ABOUT;
    if (call.cmd === 'save_diagnostics') return save(call);
    return null;
  };
}

describe('the About view', () => {
  it('opens from the title bar and from the tray, and shows what the console runs', async () => {
    const { user } = renderDashboard({ bridge: consoleBridge(() => null) });
    await user.click(screen.getByRole('button', { name: '关于 Brindlewood Console' }));
    const dialog = await screen.findByRole('dialog', { name: '关于 Brindlewood Console' });
    for (const text of ['0.1.5', '2027-01-04 · 8067429b4ff4', 'WebKitGTK', '2.50.6', '3.24.38', '26.15.1', '/home/u/.brindlewood-console', 'react', 'MIT'])
      expect(within(dialog).getAllByText(text).length).toBeGreaterThan(0);
    expect(within(dialog).getByText('Agent 数据（配对、服务器地址、扩展、日志）')).toBeInTheDocument();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => void window.dispatchEvent(new Event(SHOW_ABOUT_EVENT)));
    expect(await screen.findByRole('dialog', { name: '关于 Brindlewood Console' })).toBeInTheDocument();
  });

  it.each([
    ['a chosen file', () => '/home/u/diag.tar.gz', '已保存诊断信息：/home/u/diag.tar.gz', false],
    ['a cancelled dialog', () => null, null, false],
    [
      'a failure',
      () => {
        throw new Error('Cannot write /ro/diag.tar.gz: Read-only file system (os error 30)');
      },
      '保存诊断信息失败：Cannot write /ro/diag.tar.gz: Read-only file system (os error 30)',
      true,
    ],
  ])('saves the diagnostics with what the page has of the Agent: %s', async (_, answer, line, failed) => {
    const agent = new FakeAgent().on('GET /api/status', { json: status({ paired: false }) });
    const { user, bridgeCalls } = renderDashboard({ agent, bridge: consoleBridge(answer) });
    await advance(0);
    await user.type(screen.getByRole('textbox', { name: /配对码/ }), 'AB12CD34');
    await user.click(screen.getByRole('button', { name: '关于 Brindlewood Console' }));
    await user.click(await screen.findByRole('button', { name: '保存诊断信息…' }));
    await advance(0);

    const call = bridgeCalls.find((c) => c.cmd === 'save_diagnostics');
    expect(call?.args).toMatchObject({ status: { paired: false }, extensions: [], secrets: ['AB12CD34'] });
    const outcome = document.querySelector('.about-outcome');
    expect(outcome?.textContent ?? null).toBe(line);
    if (failed) expect(screen.getByRole('alert')).toHaveTextContent(line!);
    expect(screen.getByRole('button', { name: '保存诊断信息…' })).toBeEnabled();
  });
});
