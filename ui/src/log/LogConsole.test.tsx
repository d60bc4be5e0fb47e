import { act, renderHook, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, FakeWebSocket, installBridge, installClipboard, SERVICE_KEY, status } from '../test/fakes';
import { useLogConsole } from './useLogConsole';
import { advance, nextFrame, renderDashboard, socket } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
});

const view = () => document.querySelector('.log-view') as HTMLPreElement;
const shownLines = () => (view().textContent === '等待日志…' ? [] : view().textContent!.split('\n'));
const line = (text: string) => JSON.stringify({ type: 'line', line: text });

async function openLog(user: ReturnType<typeof renderDashboard>['user']) {
  await user.click(screen.getByRole('button', { name: '查看原始日志' }));
}

/** jsdom has no layout: give the view a scroll geometry the test controls. */
function fakeGeometry(element: HTMLElement, geometry: { scrollHeight: number; clientHeight: number }) {
  Object.defineProperty(element, 'scrollHeight', { configurable: true, get: () => geometry.scrollHeight });
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => geometry.clientHeight });
}

describe('live log console', () => {
  it('opens on the stream it has been keeping, with the device subtitle', async () => {
    const { user } = renderDashboard();
    await nextFrame(); // the key is asked for first
    expect(socket().url).toBe('ws://127.0.0.1:43120/api/logs/live');
    expect(socket().protocols).toEqual(['bwc.log', `bwc.key.${SERVICE_KEY}`]);
    socket().send(JSON.stringify({ type: 'backlog', lines: ['one', 'two'] }));
    socket().send('raw text');
    await nextFrame();
    await openLog(user);
    expect(screen.getByText('正在获取设备信息… · 实时日志')).toBeInTheDocument();
    expect(shownLines()).toEqual(['one', 'two', 'raw text']);
  });

  it('redraws once per animation frame however many lines arrive in between', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    expect(view()).toHaveTextContent('等待日志…');
    for (let index = 1; index <= 2500; index += 1) socket().send(line(`l${index}`));
    expect(view()).toHaveTextContent('等待日志…'); // nothing drawn before the frame
    await nextFrame();
    const lines = shownLines();
    expect(lines).toHaveLength(2000);
    expect(lines[0]).toBe('l501');
    expect(lines.at(-1)).toBe('l2500');
  });

  it('pauses, clears while paused, resumes with the held lines, and copies only what is shown', async () => {
    const { user, clipboard } = renderDashboard();
    await openLog(user);
    socket().send(line('a'));
    socket().send(line('b'));
    await nextFrame();

    await user.click(screen.getByRole('button', { name: /暂停/ }));
    socket().send(line('held'));
    await nextFrame();
    expect(shownLines()).toEqual(['a', 'b']);
    await user.click(screen.getByRole('button', { name: '复制' }));
    expect(clipboard).toEqual(['a\nb']);

    await user.click(screen.getByRole('button', { name: /清空/ }));
    expect(view()).toHaveTextContent('等待日志…');
    await user.click(screen.getByRole('button', { name: /继续/ }));
    expect(shownLines()).toEqual(['held']);
    expect(screen.getByRole('button', { name: /暂停/ })).toBeInTheDocument();
  });

  it('stays paused while the panel is closed and shows the held lines after resuming', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    await user.click(screen.getByRole('button', { name: /暂停/ }));
    await user.click(screen.getByRole('button', { name: '关闭运行日志' }));
    expect(document.querySelector('.log-window')).toBeNull();
    socket().send(line('while closed'));
    await nextFrame();
    await openLog(user);
    expect(view()).toHaveTextContent('等待日志…');
    await user.click(screen.getByRole('button', { name: /继续/ }));
    expect(shownLines()).toEqual(['while closed']);
  });

  it('follows the bottom within 24 px and stops following further up', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    const geometry = { scrollHeight: 1000, clientHeight: 400 };
    fakeGeometry(view(), geometry);

    socket().send(line('first'));
    await nextFrame();
    expect(view().scrollTop).toBe(1000); // scrolled to the bottom

    view().scrollTop = 1000 - 400 - 24; // 24 px above the bottom: no longer following
    view().dispatchEvent(new Event('scroll'));
    await nextFrame();
    geometry.scrollHeight = 1200;
    socket().send(line('second'));
    await nextFrame();
    expect(view().scrollTop).toBe(576);

    view().scrollTop = 1200 - 400 - 23; // back within 24 px
    view().dispatchEvent(new Event('scroll'));
    await nextFrame();
    expect(view().scrollTop).toBe(1200);

    // Closing while scrolled up and reopening shows the top, not following.
    view().scrollTop = 100;
    view().dispatchEvent(new Event('scroll'));
    await user.click(screen.getByRole('button', { name: '关闭运行日志' }));
    await openLog(user);
    fakeGeometry(view(), geometry);
    socket().send(line('third'));
    await nextFrame();
    expect(view().scrollTop).toBe(0);
  });

  it('locks the page scroll while open and puts the previous values back', async () => {
    document.documentElement.style.overflow = 'auto';
    document.body.style.overflow = '';
    const { user } = renderDashboard();
    await openLog(user);
    expect(document.documentElement.style.overflow).toBe('hidden');
    expect(document.body.style.overflow).toBe('hidden');
    await user.click(screen.getByRole('button', { name: '关闭运行日志' }));
    expect(document.documentElement.style.overflow).toBe('auto');
    expect(document.body.style.overflow).toBe('');
    document.documentElement.style.overflow = '';
  });

  it('reconnects 1000 ms after an error or a close, and stops when the Dashboard goes away', async () => {
    const { unmount } = renderDashboard();
    await nextFrame();
    expect(FakeWebSocket.instances).toHaveLength(1);
    socket().fail();
    expect(socket().closed).toBe(true);
    await advance(500);
    expect(FakeWebSocket.instances).toHaveLength(1);
    await advance(500);
    expect(FakeWebSocket.instances).toHaveLength(2);
    socket().close();
    await advance(1000);
    expect(FakeWebSocket.instances).toHaveLength(3);

    const last = socket();
    last.close();
    unmount();
    await advance(5000);
    expect(FakeWebSocket.instances).toHaveLength(3);

    const { unmount: unmountAgain } = renderDashboard();
    await nextFrame();
    const open = socket();
    unmountAgain();
    expect(open.closed).toBe(true);
    await advance(5000);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("is a log region whose select-all and copy take the view's lines only, NULs made safe", async () => {
    const { user, clipboard } = renderDashboard();
    await openLog(user);
    socket().send(line('first'));
    socket().send(line('nul\u0000byte'));
    socket().send(line('after'));
    await nextFrame();
    const log = screen.getByRole('log', { name: '日志内容' });
    expect(log).toBe(view());

    log.focus();
    await user.keyboard('{Control>}a{/Control}');
    expect(document.getSelection()!.toString()).toBe('first\nnul\u0000byte\nafter');
    expect(log.contains(document.getSelection()!.anchorNode)).toBe(true);
    const copied = new Map<string, string>();
    const clipboardData = { setData: (type: string, text: string) => copied.set(type, text) };
    const copy = Object.assign(new Event('copy', { bubbles: true, cancelable: true }), { clipboardData });
    log.firstChild!.dispatchEvent(copy);
    expect(copy.defaultPrevented).toBe(true);
    expect(copied.get('text/plain')).toBe('first\nnul\ufffdbyte\nafter');

    await user.click(screen.getByRole('button', { name: '复制' }));
    expect(clipboard).toEqual(['first\nnul\ufffdbyte\nafter']);
  });

  it('shows a binary message as its text', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    expect(socket().binaryType).toBe('arraybuffer');
    socket().send(new TextEncoder().encode('{"type":"line","line":"bytes ü"}').buffer);
    socket().send(new TextEncoder().encode('raw bytes').buffer);
    await nextFrame();
    expect(shownLines()).toEqual(['bytes ü', 'raw bytes']);
  });

  it('names the device of the status in the subtitle', async () => {
    const agent = new FakeAgent().on('GET /api/status', { json: status() });
    const { user } = renderDashboard({ agent });
    await advance(0);
    await openLog(user);
    const toolbar = within(document.querySelector('.log-toolbar') as HTMLElement);
    expect(toolbar.getByText('运行日志')).toBeInTheDocument();
    expect(toolbar.getByText('studio-mac · 实时日志')).toBeInTheDocument();
  });
});

describe('log search', () => {
  const field = () => screen.getByRole('searchbox', { name: '搜索日志' });
  const count = () => document.querySelector('.log-search-count')?.textContent ?? null;

  it('counts and steps through the matches, case-insensitively, while lines arrive and leave by the cap', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    socket().send(JSON.stringify({ type: 'backlog', lines: ['Error one', 'fine', 'an ERROR two', 'error three'] }));
    await nextFrame();
    expect(screen.getByRole('button', { name: '下一个匹配' })).toBeDisabled();

    await user.type(field(), 'error');
    expect(count()).toBe('3 / 3'); // a new search starts at the newest match, where the view follows
    await user.keyboard('{Enter}');
    expect(count()).toBe('1 / 3'); // past the newest, back to the oldest
    await user.keyboard('{Shift>}{Enter}{/Shift}');
    expect(count()).toBe('3 / 3');
    await user.click(screen.getByRole('button', { name: '上一个匹配' }));
    expect(count()).toBe('2 / 3');
    await user.click(screen.getByRole('button', { name: '下一个匹配' }));
    expect(count()).toBe('3 / 3');

    // New lines add matches after the current one; it stays where it is.
    socket().send(line('late error'));
    await nextFrame();
    expect(count()).toBe('3 / 4');
    // 2000 lines more push every earlier line out, and their matches with them.
    for (let index = 0; index < 1999; index += 1) socket().send(line(index === 1000 ? 'ERROR in the flood' : `l${index}`));
    await nextFrame();
    expect(shownLines()).toHaveLength(2000);
    expect(count()).toBe('1 / 2'); // the current match left: the oldest match still shown takes its place
    await user.clear(field());
    expect(count()).toBeNull();
    await user.type(field(), 'absent');
    expect(count()).toBe('0 / 0');
  });

  it('is focused by Ctrl+F, left by Escape for the view, and a second Escape closes the panel', async () => {
    const { user } = renderDashboard();
    await openLog(user);
    expect(view()).toHaveFocus();
    await user.keyboard('{Control>}f{/Control}');
    expect(field()).toHaveFocus();
    await user.type(field(), 'x');
    await user.keyboard('{Escape}');
    expect(view()).toHaveFocus();
    expect(field()).toHaveValue('x');
    expect(document.querySelector('.log-window')).not.toBeNull();
    await user.keyboard('{Escape}');
    expect(document.querySelector('.log-window')).toBeNull();
  });
});

describe('the text the log copies', () => {
  it('is given by copiedLogText exactly as "复制" writes it', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    FakeWebSocket.install();
    installBridge(() => null);
    const clipboard = installClipboard();
    const { result } = renderHook(() => useLogConsole());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20); // the key is asked for first
    });
    socket().send(JSON.stringify({ type: 'backlog', lines: ['one', `long ${'x'.repeat(5000)}`, 'nul\u0000here'] }));
    result.current.logLines.getSnapshot(); // as the open view takes the lines
    act(() => result.current.copyLog());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(clipboard).toEqual([result.current.copiedLogText()]);
    expect(result.current.copiedLogText()).toBe(`one\nlong ${'x'.repeat(5000)}\nnul\ufffdhere`);
  });
});

// "保存日志…" writes what "复制" copies, through the console's save dialog.
describe('saving the log', () => {
  it('saves exactly the copied text, says so once saved, nothing when cancelled, and shows a failure', async () => {
    const answers: unknown[] = ['/home/u/log.txt', null, new Error('Cannot write /ro/log.txt: Read-only file system (os error 30)')];
    const { user, bridgeCalls } = renderDashboard({
      bridge: (call) => {
        if (call.cmd !== 'save_text_file') return null;
        const answer = answers.shift();
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    await nextFrame(); // the key is asked for first
    socket().send(JSON.stringify({ type: 'backlog', lines: ['one', 'nul\u0000here'] }));
    await nextFrame();
    await openLog(user);
    const save = () => user.click(screen.getByRole('button', { name: '保存日志…' }));
    await save();
    const saves = bridgeCalls.filter((call) => call.cmd === 'save_text_file');
    expect(saves).toHaveLength(1);
    expect(saves[0].args).toMatchObject({ text: 'one\nnul\ufffdhere', title: '保存日志' });
    expect(String(saves[0].args.suggested_name)).toMatch(/^brindlewood-console-log-\d{8}-\d{6}\.txt$/);
    expect(screen.getByRole('status')).toHaveTextContent('已保存 2 行日志');
    await save(); // cancelled
    expect(screen.queryByRole('alert')).toBeNull();
    await save();
    expect(screen.getByRole('alert')).toHaveTextContent('保存日志失败：Cannot write /ro/log.txt: Read-only file system (os error 30)');
  });
});
