import { useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import type { AgentStatus } from '../agent/types';

export function usePairing() {
  const [pairCode, setPairCode] = useState('');
  const [pairing, setPairing] = useState(false);
  const [pairError, setPairError] = useState('');

  /** Pairs with the Agent's saved address when it has one, else with the field's text as typed. */
  const pairDevice = async (
    agentStatus: AgentStatus | null,
    serverUrlDraft: string,
    refreshStatus: () => Promise<unknown>,
  ) => {
    setPairing(true);
    setPairError('');
    try {
      const saved = agentStatus?.device?.serverUrl;
      await agent.pair(saved ?? serverUrlDraft, pairCode);
      setPairCode('');
      await refreshStatus();
    } catch (failure) {
      setPairError(failureText(failure, '配对失败'));
    } finally {
      setPairing(false);
    }
  };

  return { pairCode, setPairCode, pairing, pairError, pairDevice };
}

export type PairingState = ReturnType<typeof usePairing>;
