import { useCallback, useRef, useState } from 'react';
import { keyRefusal, readManagerState, setManagerOut } from '../agent/serviceKey';
import { restartManager, type ManagerState } from '../bridge/commands';

export const SERVICE_UNREACHABLE = '无法连接本机 Agent 服务';

/** A single failed poll stays quiet; this many in a row show the service as out. */
export const FAILED_POLLS_SHOWN = 3;

const RUNNING: ManagerState = { state: 'running', message: '', canRestart: false };

function sameState(a: ManagerState, b: ManagerState): boolean {
  return a.state === b.state && a.message === b.message && a.canRestart === b.canRestart;
}

/**
 * Whether the Agent's local service can be counted on, and the line that says why not: the
 * manager's own state comes first, then the console's refusal of the key (another program holds
 * the port), then a run of failed status polls. Each status poll asks the console for the manager's
 * state first and sends nothing while the manager is out.
 */
export function useServiceHealth(refreshStatus: () => Promise<unknown>) {
  const [manager, setManager] = useState<ManagerState>(RUNNING);
  const [refusal, setRefusal] = useState('');
  const [failing, setFailing] = useState(false);
  const failedPolls = useRef(0);
  const lastManager = useRef<ManagerState>(RUNNING);

  const pollStatus = useCallback(async () => {
    const state = await readManagerState();
    setManagerOut(state.state !== 'running');
    if (!sameState(state, lastManager.current)) {
      lastManager.current = state;
      setManager(state);
    }
    let answered = false;
    if (state.state === 'running') {
      try {
        await refreshStatus();
        answered = true;
      } catch (failure) {
        console.error(failure);
      }
    }
    failedPolls.current = answered ? 0 : failedPolls.current + 1;
    setFailing(failedPolls.current >= FAILED_POLLS_SHOWN);
    setRefusal(answered ? '' : keyRefusal());
  }, [refreshStatus]);

  const managerOut = manager.state !== 'running';
  const bannerText = managerOut
    ? manager.message || SERVICE_UNREACHABLE
    : refusal || (failing ? SERVICE_UNREACHABLE : '');

  /** Starts the manager again, then reads its state (and the status) at once. */
  const restart = useCallback(async () => {
    try {
      await restartManager();
    } finally {
      void pollStatus();
    }
  }, [pollStatus]);

  return {
    pollStatus,
    bannerText,
    serviceOut: bannerText !== '',
    canRestart: managerOut && manager.canRestart,
    restart,
  };
}
