import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeAgent, status } from '../test/fakes';
import { advance, renderDashboard } from '../test/renderDashboard';

afterEach(() => {
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState; // back to the document's own
});

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

const extension = { id: 'notes', title: 'Notes', description: '', enabled: true, approved: true, tools: [] };

function pollingAgent() {
  return new FakeAgent()
    .on('GET /api/status', { json: status() })
    .on('GET /api/extensions', { json: { extensions: [], issues: [] } });
}

const polls = [
  { poll: 'status', path: 'GET /api/status', everyMs: 3000 },
  { poll: 'extension list', path: 'GET /api/extensions', everyMs: 4000 },
];

describe('polls while the page is hidden', () => {
  it.each(polls)('the $poll poll pauses while hidden, runs at once when shown, then every $everyMs ms', async ({ path, everyMs }) => {
    const agent = pollingAgent();
    renderDashboard({ agent, manualClock: true });
    await advance(0);
    expect(agent.sent(path)).toHaveLength(1);

    await advance(1000);
    setVisibility('hidden');
    await advance(60_000);
    expect(agent.sent(path)).toHaveLength(1);

    setVisibility('visible');
    await advance(0);
    expect(agent.sent(path)).toHaveLength(2);
    await advance(everyMs - 1);
    expect(agent.sent(path)).toHaveLength(2);
    await advance(1);
    expect(agent.sent(path)).toHaveLength(3);
    await advance(everyMs);
    expect(agent.sent(path)).toHaveLength(4);
  });

  it('a page that starts hidden polls first when it is shown', async () => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    const agent = pollingAgent();
    renderDashboard({ agent });
    await advance(10_000);
    expect(agent.requests).toEqual([]);
    setVisibility('visible');
    await advance(0);
    expect(agent.sent('GET /api/status')).toHaveLength(1);
    expect(agent.sent('GET /api/extensions')).toHaveLength(1);
  });

  it.each([
    {
      poll: 'status',
      path: 'GET /api/status',
      reply: { json: status({}, { name: 'late-mac' }) },
      shown: 'late-mac',
    },
    {
      poll: 'extension list',
      path: 'GET /api/extensions',
      reply: { json: { extensions: [extension], issues: [] } },
      shown: 'Notes',
    },
  ])('a $poll reply that arrives while hidden is applied', async ({ path, reply, shown }) => {
    let answer: (value: typeof reply) => void = () => {};
    const agent = pollingAgent().on(path, new Promise<typeof reply>((resolve) => (answer = resolve)));
    renderDashboard({ agent });
    await advance(0);
    expect(agent.sent(path)).toHaveLength(1);

    setVisibility('hidden');
    answer(reply);
    await advance(0);
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(agent.sent(path)).toHaveLength(1);
  });
});
