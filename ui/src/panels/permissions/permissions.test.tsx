import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeBridge } from '../../test/fakes';
import { fail, held, panelBridge } from '../test/panelBridge';
import MacPermissionsPanel from './MacPermissionsPanel';
import { statusIcon, statusLabel, statusTone } from './permissionRows';

afterEach(() => removeBridge());
// Rendering 14 rows in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const ALL_GRANTED = {
  supported: true,
  accessibility: 'granted',
  screen: 'granted',
  input: 'granted',
  camera: 'granted',
  microphone: 'granted',
};
const FILE_ORDER = ['ssd', 'desktop', 'documents', 'downloads', 'pictures', 'movies', 'library', 'custom', 'fda'];
const PAUSE = '检测暂停：可能有 macOS 文件访问提示等待处理。处理提示后，再次点击“检测全部权限”。';

function renderPanel() {
  const user = userEvent.setup();
  render(<MacPermissionsPanel />);
  return user;
}

/** The row whose title line holds `title`. */
function row(title: string) {
  const rowElement = screen.getByText(title, { selector: 'strong' }).closest('li');
  return within(rowElement as HTMLElement);
}

const rowStatus = (title: string) => row(title).getByText(/./, { selector: '.permission-status span' });
// Plain selectors where a role query would have to name all 30-odd buttons each time.
const message = () => document.querySelector('[role="status"]')!.textContent;
const checkAll = () => document.querySelector<HTMLButtonElement>('.check-all-button')!;
const allButtons = () => [...document.querySelectorAll('button')];
const count = () => document.querySelector('.permission-count-value')!.textContent;
const lastCheck = () => document.querySelectorAll('.permission-summary-note')[1].textContent;

describe('status words', () => {
  it.each([
    ['granted', '已授权 / 可访问', 'good', 'check-circle'],
    ['denied', '未授权 / 被拒绝', 'bad', 'alert-shield'],
    ['error', '检测错误', 'bad', 'alert-shield'],
    ['not-determined', '尚未请求', 'warn', 'alert-circle'],
    ['timeout', '等待超时', 'warn', 'alert-circle'],
    ['unavailable', '路径不存在 / 无法判定', 'neutral', 'alert-circle'],
    [undefined, '未检测', 'neutral', 'alert-circle'],
    ['unknown', '未检测', 'neutral', 'alert-circle'],
    ['restricted', '检测错误', 'neutral', 'alert-circle'],
    ['Granted', '检测错误', 'neutral', 'alert-circle'],
  ])('%s reads %s in %s tone with the %s icon', (status, label, tone, icon) => {
    expect([statusLabel(status), statusTone(status), statusIcon(status)]).toEqual([label, tone, icon]);
  });
});

describe('MacPermissionsPanel', () => {
  it('starts unchecked and calls nothing until a button is pressed', () => {
    const bridge = panelBridge();
    renderPanel();
    expect(bridge.calls).toEqual([]);
    expect(count()).toBe('0');
    expect(document.querySelector('.permission-count-total')!.textContent).toBe(' / 14');
    expect(screen.getByText('尚未检测')).toBeInTheDocument();
    expect(lastCheck()).toBe('点击“检测全部权限”开始检查');
    expect(document.querySelectorAll('.permission-row')).toHaveLength(14);
    expect(screen.getAllByText('未检测')).toHaveLength(14);
    expect(screen.queryByText(/正在检查/)).toBeNull();
    expect(row('摄像头').getByText('可选')).toHaveClass('optional');
    expect(row('辅助功能').getByText('桌面控制')).toHaveClass('required');
  });

  it('checks everything in row order, one probe at a time, and counts what passed', async () => {
    const probes: ReturnType<typeof held>[] = [];
    const bridge = panelBridge({
      check_native: ALL_GRANTED,
      check_node: () => {
        const answer = held();
        probes.push(answer);
        return answer.promise;
      },
    });
    const user = renderPanel();
    await user.click(checkAll());
    expect(checkAll()).toBeDisabled();
    expect(checkAll()).toHaveTextContent('检测中…');
    expect(document.querySelector('.check-all-button svg')).toHaveClass('spinning');
    for (const [index, target] of FILE_ORDER.entries()) {
      await act(async () => {});
      // Only the row under way has been asked; the next one waits for its answer.
      expect(bridge.probed()).toEqual(FILE_ORDER.slice(0, index + 1));
      expect(message()).toMatch(new RegExp(`^正在检查文件访问：.+（${index + 1}/9）$`));
      await act(async () => probes[index].resolve({ status: 'granted', detail: `${target} ok`, writable: true }));
    }
    expect(message()).toBe('全部检测完成。需要授权的项目可在下方逐项请求或打开系统设置。');
    expect(bridge.names()[0]).toBe('check_native');
    expect(bridge.calls.find((call) => call.args.target === 'custom')!.args.path).toBe('/Volumes/SSD');
    expect(bridge.calls.find((call) => call.args.target === 'ssd')!.args.path).toBe('');
    expect(count()).toBe('14');
    expect(screen.getByText('权限状态可见')).toBeInTheDocument();
    expect(lastCheck()).toMatch(/^最近检测：.+/);
    expect(screen.queryByRole('button', { name: '请求授权' })).toBeNull();
    expect(screen.getAllByRole('button', { name: /系统设置/ })).toHaveLength(14);
    expect(row('屏幕录制').getByText('macOS 已确认授权；若屏幕读取仍失败，请完全退出并重新打开 BWC。')).toBeInTheDocument();
    expect(row('辅助功能').getByText('macOS 已确认授权。')).toBeInTheDocument();
    expect(row('文稿').getByText('documents ok')).toBeInTheDocument();
    expect(checkAll()).toBeEnabled();
    expect(checkAll()).toHaveTextContent('检测全部权限');
  });

  it('pauses the run at a time-out and keeps the later rows as they were', async () => {
    const bridge = panelBridge({
      check_native: { ...ALL_GRANTED, camera: 'not-determined', microphone: 'denied' },
      check_node: ({ args }: { args: Record<string, unknown> }) =>
        args.target === 'documents' ? { status: 'timeout', detail: '可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。' } : { status: 'granted' },
    });
    const user = renderPanel();
    await user.click(checkAll());
    expect(message()).toBe(PAUSE);
    expect(bridge.probed()).toEqual(['ssd', 'desktop', 'documents']);
    expect(rowStatus('文稿')).toHaveTextContent('等待超时');
    expect(rowStatus('文稿').parentElement).toHaveClass('tone-warn');
    expect(rowStatus('下载')).toHaveTextContent('未检测');
    expect(rowStatus('摄像头')).toHaveTextContent('尚未请求');
    expect(row('摄像头').getByText('尚未请求该权限；点击“请求授权”启动系统授权流程。')).toBeInTheDocument();
    expect(row('麦克风').getByText('当前未授权。可以打开系统设置手动开启。')).toBeInTheDocument();
    expect(count()).toBe('5'); // three permissions and two folders
    expect(lastCheck()).toMatch(/^最近检测：/);
    expect(checkAll()).toBeEnabled();
  });

  it.each([
    ['the native check is not supported', { supported: false }, null, '检测失败：当前构建未启用 macOS 权限检测。', 0],
    ['the native check fails', fail('Command check_native not found'), null, '检测失败：Command check_native not found', 0],
    ['a probe fails', ALL_GRANTED, 'Missing bundled Node or permission probe: /a/bwc-node /b/probe.cjs', '检测失败：Missing bundled Node or permission probe: /a/bwc-node /b/probe.cjs', 6],
  ])('ends the run and leaves nothing busy when %s', async (_, native, probeFailure, text, passed) => {
    const bridge = panelBridge({
      check_native: native,
      check_node: ({ args }: { args: Record<string, unknown> }) => {
        if (probeFailure && args.target === 'desktop') throw probeFailure;
        return { status: 'granted' };
      },
    });
    const user = renderPanel();
    await user.click(checkAll());
    expect(message()).toBe(text);
    expect(count()).toBe(String(passed));
    expect(lastCheck()).toBe('点击“检测全部权限”开始检查');
    expect(bridge.probed()).toEqual(probeFailure ? ['ssd', 'desktop'] : []);
    expect(checkAll()).toBeEnabled();
    for (const button of allButtons()) expect(button).toBeEnabled();
  });

  it('keeps the time of the last finished check after a failed run', async () => {
    const bridge = panelBridge({ check_native: ALL_GRANTED, check_node: { status: 'granted' } });
    const user = renderPanel();
    await user.click(checkAll());
    const finished = lastCheck();
    bridge.on('check_native', fail('broken'));
    await user.click(checkAll());
    expect(message()).toBe('检测失败：broken');
    expect(lastCheck()).toBe(finished);
    expect(count()).toBe('14');
  });

  it('reads a missing member as an error and strange probe words as neutral errors', async () => {
    const { input: _input, ...withoutInput } = ALL_GRANTED;
    panelBridge({
      check_native: withoutInput,
      check_node: ({ args }: { args: Record<string, unknown> }) =>
        ({ ssd: { status: 'unavailable', detail: '路径不存在' }, desktop: { status: 'maybe' } })[args.target as string] ?? {
          status: 'granted',
        },
    });
    const user = renderPanel();
    await user.click(checkAll());
    expect(rowStatus('输入监控')).toHaveTextContent('检测错误');
    expect(rowStatus('输入监控').parentElement).toHaveClass('tone-bad');
    expect(row('输入监控').getByText('用于需要监听输入事件的桌面控制能力。检测不会读取或记录按键。')).toBeInTheDocument();
    expect(rowStatus('外置 SSD')).toHaveTextContent('路径不存在 / 无法判定');
    expect(rowStatus('外置 SSD').parentElement).toHaveClass('tone-neutral');
    expect(row('外置 SSD').getByText('路径不存在')).toBeInTheDocument();
    expect(rowStatus('桌面')).toHaveTextContent('检测错误');
    expect(rowStatus('桌面').parentElement).toHaveClass('tone-neutral');
    expect(row('输入监控').getByRole('button', { name: '请求授权' })).toBeInTheDocument();
  });

  it('checks the custom path alone, trimmed, and shows the field as typed', async () => {
    const bridge = panelBridge({ check_node: { status: 'denied', detail: '没有写入权限' } });
    const user = renderPanel();
    const field = screen.getByRole('textbox', { name: '自定义检测路径' });
    expect(field).toHaveValue('/Volumes/SSD');
    expect(field).toHaveAttribute('placeholder', '/Volumes/SSD 或其他绝对路径');
    expect(field).toHaveAttribute('spellcheck', 'false');

    await user.clear(field);
    expect(row('自定义路径').getByText('未填写路径')).toBeInTheDocument();
    await user.click(row('自定义路径').getByRole('button', { name: '检测路径' }));
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'check_node', args: { target: 'custom', path: '' } });
    expect(message()).toBe('检测完成：自定义路径 · 未授权 / 被拒绝');
    expect(lastCheck()).toMatch(/^最近检测：/);

    await user.type(field, '   ');
    expect(document.querySelector('.permission-row:nth-child(8) .permission-path')!.textContent).toBe('   ');
    await user.click(row('自定义路径').getByRole('button', { name: '检测路径' }));
    expect(bridge.calls.at(-1)!.args.path).toBe('');

    await user.clear(field);
    await user.type(field, '  /Users/me/Work Files  ');
    bridge.on('check_node', { status: 'timeout', detail: 'x' });
    await user.click(row('自定义路径').getByRole('button', { name: '检测路径' }));
    expect(bridge.calls.at(-1)!.args).toEqual({ target: 'custom', path: '/Users/me/Work Files' });
    expect(message()).toBe('检测等待超时。请处理可能出现的 macOS 权限提示，然后再次检测。');
    expect(rowStatus('自定义路径')).toHaveTextContent('等待超时');

    bridge.on('check_node', fail('unknown file permission probe'));
    await user.click(row('自定义路径').getByRole('button', { name: '检测路径' }));
    expect(message()).toBe('检测失败：unknown file permission probe');
    expect(rowStatus('自定义路径')).toHaveTextContent('等待超时');
  });

  it('disables every button but keeps the path field editable while checking all', async () => {
    const probe = held();
    panelBridge({ check_native: ALL_GRANTED, check_node: () => probe.promise });
    const user = renderPanel();
    await user.click(checkAll());
    for (const button of allButtons()) expect(button).toBeDisabled();
    expect(screen.getByRole('textbox', { name: '自定义检测路径' })).toBeEnabled();
    // Later probes find this answer too, so the run finishes.
    await act(async () => probe.resolve({ status: 'granted' }));
    expect(checkAll()).toBeEnabled();
  });

  it('requests one permission at a time and reports failures', async () => {
    const request = held();
    const bridge = panelBridge({ request_native: () => request.promise });
    const user = renderPanel();
    await user.click(row('屏幕录制').getByRole('button', { name: '请求授权' }));
    expect(bridge.calls).toEqual([{ cmd: 'request_native', args: { target: 'screen' } }]);
    expect(message()).toBe('已向 macOS 发起请求。请先处理系统提示，然后重新检测该权限。');
    expect(row('屏幕录制').getByRole('button', { name: '请求中…' })).toBeDisabled();
    for (const title of ['辅助功能', '输入监控', '摄像头', '麦克风']) {
      expect(row(title).getByRole('button', { name: '请求授权' })).toBeDisabled();
      expect(row(title).getByRole('button', { name: /系统设置/ })).toBeEnabled();
    }
    expect(checkAll()).toBeEnabled();
    await act(async () => request.resolve({ requested: 'screen' }));
    expect(row('屏幕录制').getByRole('button', { name: '请求授权' })).toBeEnabled();
    expect(message()).toBe('已向 macOS 发起请求。请先处理系统提示，然后重新检测该权限。');
    expect(bridge.calls).toHaveLength(1); // no check follows a request

    bridge.on('request_native', fail('unsupported permission'));
    await user.click(row('摄像头').getByRole('button', { name: '请求授权' }));
    expect(message()).toBe('请求授权失败：unsupported permission');
    for (const button of screen.getAllByRole('button', { name: '请求授权' })) expect(button).toBeEnabled();
  });

  it('opens the matching settings pane of every row', async () => {
    const bridge = panelBridge();
    const user = renderPanel();
    const settings = screen.getAllByRole('button', { name: /系统设置/ });
    for (const button of settings) await user.click(button);
    expect(bridge.calls.map((call) => call.args.target)).toEqual([
      'accessibility',
      'screen',
      'input',
      'camera',
      'microphone',
      ...Array(8).fill('files'),
      'full-disk',
    ]);
    expect(message()).toBe('已打开系统设置。完成更改后，返回此处重新检测。');
    bridge.on('open_privacy_settings', fail('No such file or directory (os error 2)'));
    await user.click(settings[13]);
    expect(message()).toBe('无法打开系统设置：No such file or directory (os error 2)');
  });
});
