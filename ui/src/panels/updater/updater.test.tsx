import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeBridge, type BridgeCall } from '../../test/fakes';
import { fail, held, panelBridge } from '../test/panelBridge';
import MacUpdater from './MacUpdater';
import { canStartCheck, downloadPercent, isBusy, progressText, progressWidth, type UpdatePhase } from './updatePhases';

vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  removeBridge();
  delete window.__bwcChannel;
  vi.useRealTimers();
});

const MIB = 1024 * 1024;
const RECORD = { rid: 11, version: '0.2.0', currentVersion: '0.1.5', body: '修复了若干问题\n改进了日志', date: null, rawJson: {} };
const READY = '下载完成，更新包已通过 minisign 签名校验。可选择安装并重启。';

describe('update phases', () => {
  it.each<[UpdatePhase, boolean, boolean]>([
    ['idle', true, false],
    ['checking', false, false],
    ['available', true, false],
    ['downloading', false, true],
    ['ready', false, false],
    ['installing', false, true],
    ['error', true, false],
  ])('%s: a check may start %s, busy %s', (phase, checks, busy) => {
    expect([canStartCheck(phase), isBusy(phase)]).toEqual([checks, busy]);
  });

  it.each([
    [5 * MIB, 10 * MIB, 50, '50% · 5 / 10 MiB', '50%'],
    [0, 10 * MIB, 0, '0% · 0 / 10 MiB', '0%'],
    [1, 200, 1, '1% · 0 / 0 MiB', '1%'], // 0.5 % rounds up
    [1, 3, 33, '33% · 0 / 0 MiB', '33%'],
    [2, 3, 67, '67% · 0 / 0 MiB', '67%'],
    [1.5 * MIB, 2.5 * MIB, 60, '60% · 2 / 3 MiB', '60%'], // halves of a MiB round up
    [12 * MIB, 10 * MIB, 100, '100% · 12 / 10 MiB', '100%'], // more than announced: capped at 100
    [3 * MIB, 0, null, '正在下载…', '7%'], // no total size
  ])('%d of %d bytes: %s, line %s, bar %s', (received, total, percent, text, width) => {
    expect(downloadPercent(received, total)).toBe(percent);
    expect(progressText(received, total)).toBe(text);
    expect(progressWidth(received, total)).toBe(width);
  });
});

type Answer = ((call: BridgeCall) => unknown) | unknown;

/**
 * Renders the update control with fake timers; the automatic check is 12 s away. Testing Library
 * waits on real time between input events, so fake time also follows the clock unless `exact`
 * (for tests that only advance time themselves).
 */
function renderUpdater(answers: Record<string, Answer> = {}, exact = false) {
  vi.useFakeTimers({ shouldAdvanceTime: !exact, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  const bridge = panelBridge({ 'app:version': '0.1.5', 'updater:check': null, ...answers });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const view = render(<MacUpdater />);
  return { bridge, user, view };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const trigger = () => screen.getByRole('button', { name: /打开更新管理$/ });
const status = () => screen.getByRole('status').textContent;
const button = (name: string) => screen.queryByRole('button', { name });

/** A download whose events and answer the test sends. */
function heldDownload() {
  const answer = held<number>();
  let channel = 0;
  return {
    answer: (call: BridgeCall) => {
      channel = call.args.onEvent as number;
      return answer.promise;
    },
    send: (event: unknown) => act(async () => window.__bwcChannel!(channel, event)),
    finish: (bytes: number) => act(async () => answer.resolve(bytes)),
    fail: (text: string) => act(async () => answer.reject(new Error(text))),
  };
}

async function toReady(user: ReturnType<typeof userEvent.setup>) {
  await user.click(trigger());
  await user.click(button('检查更新')!);
  await user.click(button('下载并验证')!);
  expect(status()).toBe(READY);
}

describe('MacUpdater', () => {
  it('checks by itself after 12 s and every 12 h, and shows a found update on the trigger', async () => {
    const { bridge } = renderUpdater({}, true);
    await advance(0);
    expect(bridge.names()).toEqual(['app:version']);
    expect(trigger()).toHaveTextContent('更新');
    expect(trigger()).toHaveAttribute('title', '检查 BWC 更新');
    expect(trigger()).toHaveAttribute('aria-haspopup', 'dialog');
    await advance(11_999);
    expect(bridge.names()).toEqual(['app:version']);
    bridge.on('updater:check', RECORD);
    await advance(1);
    expect(bridge.names()).toEqual(['app:version', 'updater:check']);
    expect(trigger()).toHaveTextContent('新版本');
    expect(trigger()).toHaveAccessibleName('新版本，打开更新管理'); // the visible word is in the name
    expect(trigger()).toHaveClass('mac-updater-has-update');
    expect(document.querySelector('.mac-updater-dot')).not.toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull(); // nothing opens by itself

    await advance(12 * 60 * 60 * 1000);
    expect(bridge.names().filter((name) => name === 'updater:check')).toHaveLength(2);
    expect(bridge.names()).not.toContain('updater:download');
  });

  it('opens without checking, shows the version, and tells an up-to-date release', async () => {
    const { bridge, user } = renderUpdater({ 'updater:check': RECORD });
    await user.click(trigger());
    const dialog = screen.getByRole('dialog', { name: 'macOS 自更新' });
    expect(dialog).toHaveTextContent('当前版本 v0.1.5 · 稳定通道');
    expect(status()).toBe('未检查更新');
    expect(bridge.names()).toEqual(['app:version']);

    await user.click(button('检查更新')!);
    expect(status()).toBe('发现可用更新，等待你确认下载。');
    expect(screen.getByText('可用版本 v0.2.0')).toBeInTheDocument();
    expect(document.querySelector('.mac-updater-notes')!.textContent).toBe('修复了若干问题\n改进了日志');

    bridge.on('updater:check', null);
    await user.click(button('检查更新')!);
    expect(status()).toBe('当前已是最新版本');
    expect(screen.queryByText(/可用版本/)).toBeNull();
    expect(button('下载并验证')).toBeNull();
    expect(trigger()).toHaveTextContent('更新');
  });

  it('shows a dash for the version when the query fails, and the placeholder for empty notes', async () => {
    const { user } = renderUpdater({ 'app:version': fail('not granted'), 'updater:check': { ...RECORD, body: '' } });
    await user.click(trigger());
    await user.click(button('检查更新')!);
    expect(screen.getByRole('dialog')).toHaveTextContent('当前版本 v— · 稳定通道');
    expect(screen.getByText('未提供更新说明。')).toBeInTheDocument();
  });

  it('downloads with progress, then waits in "ready" for the confirmation', async () => {
    const download = heldDownload();
    const { bridge, user } = renderUpdater({ 'updater:check': RECORD, 'updater:download': download.answer });
    await user.click(trigger());
    await user.click(button('检查更新')!);
    await user.click(button('下载并验证')!);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'updater:download', args: { rid: 11, onEvent: expect.any(Number) } });
    expect(status()).toBe('下载中；完成后还需要你确认安装。');
    expect(button('检查更新')).toBeDisabled();
    expect(button('关闭更新管理')).toBeDisabled();
    const line = () => document.querySelector('.mac-updater-progress-text')!.textContent;
    const bar = () => (document.querySelector('.mac-updater-fill') as HTMLElement).style.width;
    expect([line(), bar()]).toEqual(['正在下载…', '7%']);

    await download.send({ event: 'Started', data: { contentLength: 10 * MIB } });
    await download.send({ event: 'Progress', data: { chunkLength: 2 * MIB } });
    await download.send({ event: 'Progress', data: { chunkLength: 3 * MIB } });
    expect([line(), bar()]).toEqual(['50% · 5 / 10 MiB', '50%']);

    // Neither Escape nor the backdrop closes the dialog while downloading.
    await user.keyboard('{Escape}');
    await user.pointer({ keys: '[MouseLeft]', target: document.querySelector('.mac-updater-backdrop')! });
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    await download.send({ event: 'Finished' });
    await download.finish(77);
    expect(status()).toBe(READY);
    expect(document.querySelector('.mac-updater-progress')).toBeNull();
    expect(button('检查更新')).toBeDisabled();
    expect(button('安装并重启…')).toBeInTheDocument();
    expect(trigger()).toHaveTextContent('新版本');

    // Automatic checks skip "ready": the downloaded update is kept.
    await advance(12_000);
    await advance(12 * 60 * 60 * 1000);
    expect(bridge.names().filter((name) => name === 'updater:check')).toHaveLength(1);
    expect(status()).toBe(READY);

    await user.click(button('安装并重启…')!);
    expect(screen.getByText('确定安装并重启 BWC？')).toBeInTheDocument();
    expect(button('安装并重启…')).toBeNull();
    await user.click(button('取消')!);
    expect(screen.queryByText('确定安装并重启 BWC？')).toBeNull();
    expect(button('安装并重启…')).toBeInTheDocument();
    expect(bridge.names()).not.toContain('updater:install');

    // Closing and reopening keeps phase, status and release.
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(trigger());
    expect(status()).toBe(READY);
    expect(button('安装并重启…')).toBeInTheDocument();
  });

  it('installs, arms the quit and restarts, in that order, only after the confirmation', async () => {
    const { bridge, user } = renderUpdater({
      'updater:check': RECORD,
      'updater:download': 77,
      'process:restart': () => new Promise(() => {}), // the application ends here
    });
    await toReady(user);
    await user.click(button('安装并重启…')!);
    await user.click(button('确认安装并重启')!);
    expect(status()).toBe('正在安装已签名更新包，请勿强制关闭应用…');
    expect(bridge.calls.slice(-3)).toEqual([
      { cmd: 'updater:install', args: { rid: 11, bytesRid: 77 } },
      { cmd: 'prepare_updater_restart', args: {} },
      { cmd: 'process:restart', args: {} },
    ]);
    expect(button('关闭更新管理')).toBeDisabled();
    expect(screen.queryByText('确定安装并重启 BWC？')).toBeNull();
  });

  it.each([
    ['the install', 'updater:install', ['updater:install']],
    ['the prepare call', 'prepare_updater_restart', ['updater:install', 'prepare_updater_restart']],
    ['the restart', 'process:restart', ['updater:install', 'prepare_updater_restart', 'process:restart']],
  ])('disarms the quit when %s fails', async (_, failing, before) => {
    const { bridge, user } = renderUpdater({
      'updater:check': RECORD,
      'updater:download': 77,
      [failing]: fail('Operation not permitted (os error 1)'),
      cancel_updater_restart: fail('ignored'),
    });
    await toReady(user);
    const seen = bridge.calls.length;
    await user.click(button('安装并重启…')!);
    await user.click(button('确认安装并重启')!);
    expect(bridge.names().slice(seen)).toEqual([...before, 'cancel_updater_restart']);
    expect(status()).toBe('安装或重启失败：Operation not permitted (os error 1)。请检查应用状态，必要时通过 DMG 手动恢复。');
    expect(trigger()).toHaveTextContent('更新');
    expect(button('检查更新')).toBeEnabled();
    expect(button('关闭更新管理')).toBeEnabled();
  });

  it('reports check and download failures and offers the download again only after a new check', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge, user } = renderUpdater({ 'updater:check': fail('manifest: bad signature') });
    await advance(12_000);
    expect(warn).toHaveBeenCalledWith('[bwc updater] automatic check failed', 'manifest: bad signature');
    await user.click(trigger());
    expect(status()).toBe('检查失败：manifest: bad signature');

    warn.mockClear();
    bridge.on('updater:check', RECORD);
    await user.click(button('检查更新')!);
    bridge.on('updater:check', fail('timed out'));
    await user.click(button('检查更新')!);
    expect(status()).toBe('检查失败：timed out');
    expect(warn).not.toHaveBeenCalled(); // a manual check only shows its failure
    expect(screen.getByText('可用版本 v0.2.0')).toBeInTheDocument(); // a failed check keeps the update
    expect(trigger()).toHaveTextContent('更新');
    expect(button('下载并验证')).toBeNull();

    bridge.on('updater:check', RECORD);
    bridge.on('updater:download', fail('signature verification failed'));
    await user.click(button('检查更新')!);
    await user.click(button('下载并验证')!);
    expect(status()).toBe('下载或验证失败：signature verification failed');
    expect(trigger()).toHaveTextContent('更新');
    expect(screen.getByText('可用版本 v0.2.0')).toBeInTheDocument();
    expect(button('下载并验证')).toBeNull();
    expect(button('检查更新')).toBeEnabled();
    expect(bridge.names()).not.toContain('cancel_updater_restart');
  });

  it('closes by button, Escape and a press on the backdrop, not on a press inside', async () => {
    const { user } = renderUpdater();
    await user.click(trigger());
    await user.click(screen.getByText('macOS 自更新'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.click(document.querySelector('.mac-updater-backdrop')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(trigger());
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(trigger());
    await user.click(button('关闭更新管理')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stops its timers when it goes away', async () => {
    const { bridge, view } = renderUpdater({}, true);
    view.unmount();
    await advance(12 * 60 * 60 * 1000);
    expect(bridge.names()).toEqual(['app:version']);
  });
});
