import { useCallback, useEffect, useRef, useState } from 'react';
import {
  MANAGER_ENDED_EVENT,
  keyRefusal,
  managerEnds,
  readManagerState,
  setManagerOut,
} from '../agent/serviceKey';
import { restartManager, type ManagerState } from '../bridge/commands';

export const SERVICE_UNREACHABLE = '无法连接本机 Agent 服务';

/** A single failed poll stays quiet; this many in a row show the service as out. */
export const FAILED_POLLS_SHOWN = 3;

const RUNNING: ManagerState = { state: 'running', message: '', canRestart: false };
/** Between the console's word that the manager ended and its state read just after. */
const ENDED: ManagerState = { state: 'restarting', message: '', canRestart: false };

function sameState(a: ManagerState, b: ManagerState): boolean {
  return a.state === b.state && a.message === b.message && a.canRestart === b.canRestart;
}

/**
 * Whether the Agent's local service can be counted on, and the line that says why not: the
 * manager's own state comes first, then the console's refusal of the key (another program holds
 * the port), then a run of failed status polls. Each status poll asks the console for the manager's
 * state first and sends nothing while the manager is out. The console's word that the manager
 * ended (MANAGER_ENDED_EVENT) takes the service out at once, without waiting for a poll.
 */
export function useServiceHealth(refreshStatus: () => Promise<unknown>) {
  const [manager, setManager] = useState<ManagerState>(RUNNING);
  const [refusal, setRefusal] = useState('');
  const [failing, setFailing] = useState(false);
  const failedPolls = useRef(0);
  const lastManager = useRef<ManagerState>(RUNNING);

  /** The console's state, read again when the manager ended while it was being read. */
  const currentManagerState = useCallback(async () => {
    for (;;) {
      const endsBefore = managerEnds();
      const state = await readManagerState();
      if (managerEnds() === endsBefore) return state;
    }
  }, []);

  const pollStatus = useCallback(async () => {
    const state = await currentManagerState();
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
  }, [refreshStatus, currentManagerState]);

  // The console says its manager ended: every action is off at once, and its state is read now.
  useEffect(() => {
    const ended = () => {
      lastManager.current = ENDED;
      setManager(ENDED);
      void pollStatus();
    };
    window.addEventListener(MANAGER_ENDED_EVENT, ended);
    return () => window.removeEventListener(MANAGER_ENDED_EVENT, ended);
  }, [pollStatus]);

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
