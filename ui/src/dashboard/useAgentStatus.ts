import { useCallback, useRef, useState } from 'react';
import * as agent from '../agent/client';
import { isRepeatedReply } from '../agent/repeatedReply';
import type { AgentStatus, DeviceInfo } from '../agent/types';

/** Nothing is known yet: no example stands in for a value (the address field shows one as its hint). */
export const PLACEHOLDER_DEVICE: DeviceInfo = {
  name: '正在获取设备信息…',
  id: '—',
  server: '—',
  serverUrl: null,
};

/**
 * The last good status; `onStatus` sees every reply as it arrives (the address field follows it),
 * with the moment its request was sent (performance.now()).
 */
export function useAgentStatus(onStatus: (status: AgentStatus, requestedAt: number) => void) {
  const [agentStatus, setAgentStatus] = useState<AgentStatus | null>(null);
  const latest = useRef<AgentStatus | null>(null);
  const lastReply = useRef<string | null>(null);

  const refreshStatus = useCallback(async () => {
    const requestedAt = performance.now();
    const status = await agent.fetchStatus();
    latest.current = status;
    if (!isRepeatedReply(lastReply, status)) setAgentStatus(status);
    onStatus(status, requestedAt);
  }, [onStatus]);

  /** Start or stop follows what the screen shows at the press; the reply is not examined. */
  const runAgentAction = useCallback(
    async (path: string) => {
      try {
        await agent.postAgentAction(path);
      } catch {
        return; // The request could not be sent: nothing to refresh.
      }
      refreshStatus().catch((failure) => console.error(failure));
    },
    [refreshStatus],
  );

  return { agentStatus, latestStatus: latest, refreshStatus, runAgentAction };
}
