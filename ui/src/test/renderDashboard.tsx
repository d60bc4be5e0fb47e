import { act, render } from '@testing-library/react';
import { Profiler, type ProfilerOnRenderCallback } from 'react';
import userEvent from '@testing-library/user-event';
import { vi } from 'vitest';
import { Dashboard } from '../dashboard/Dashboard';
import {
  FakeAgent,
  FakeWebSocket,
  installBridge,
  installClipboard,
  installColourScheme,
  type BridgeCall,
  type KeyAnswer,
} from './fakes';

export interface DashboardOptions {
  agent?: FakeAgent;
  dark?: boolean;
  bridge?: (call: BridgeCall) => unknown;
  /** What the console answers when the page asks for the service's key; null refuses. */
  serviceKey?: KeyAnswer;
  /** Called for every commit of the Dashboard's tree (React's Profiler). */
  onRender?: ProfilerOnRenderCallback;
  /** Time moves only when the test advances it (for exact schedules); else it also runs on its own. */
  manualClock?: boolean;
  /** Date.now() follows the fake clock too (for texts counted from a time of day). */
  fakeDate?: boolean;
}

/** Renders the Dashboard against fakes, with fake timers that also drive animation frames. */
export function renderDashboard(options: DashboardOptions = {}) {
  vi.useFakeTimers({
    shouldAdvanceTime: !options.manualClock,
    toFake: [
      'setTimeout',
      'clearTimeout',
      'setInterval',
      'clearInterval',
      'requestAnimationFrame',
      'cancelAnimationFrame',
      ...(options.fakeDate ? (['Date'] as const) : []),
    ],
  });
  // Background polls log their failures to the console; keep test output readable.
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const agent = (options.agent ?? new FakeAgent()).install();
  FakeWebSocket.install();
  const scheme = installColourScheme(options.dark ?? false);
  const bridgeCalls = installBridge(options.bridge ?? (() => null), { serviceKey: options.serviceKey });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const clipboard = installClipboard(); // after user-event, which brings a clipboard of its own
  const view = render(
    options.onRender ? (
      <Profiler id="dashboard" onRender={options.onRender}>
        <Dashboard />
      </Profiler>
    ) : (
      <Dashboard />
    ),
  );
  return { ...view, agent, scheme, clipboard, bridgeCalls, user };
}

/** Runs timers (and the promises they start) for `ms` milliseconds. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets every pending promise and the next animation frame run. */
export async function nextFrame() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(20);
  });
}

export function socket() {
  return FakeWebSocket.latest();
}
