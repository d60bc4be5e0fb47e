import { useCallback, useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import type { AgentStatus } from '../agent/types';
import { announce } from '../components/Announcer';

export function usePairing() {
  const [pairCode, setPairCode] = useState('');
  const [pairing, setPairing] = useState(false);
  const [pairError, setPairError] = useState('');

  /**
   * Pairs with the Agent's saved address when it has one, else with the field's text as typed.
   * Resolves to whether the pairing succeeded.
   */
  const pairDevice = async (
    agentStatus: AgentStatus | null,
    serverUrlDraft: string,
    refreshStatus: () => Promise<unknown>,
  ) => {
    setPairing(true);
    setPairError('');
    announce('配对中…');
    try {
      const saved = agentStatus?.device?.serverUrl;
      await agent.pair(saved ?? serverUrlDraft, pairCode);
      setPairCode('');
      await refreshStatus();
      announce('配对成功');
      return true;
    } catch (failure) {
      setPairError(failureText(failure, '配对失败'));
      return false;
    } finally {
      setPairing(false);
    }
  };

  /** The error's cause is gone (another address saved, the device paired): so is the error. */
  const clearPairError = useCallback(() => setPairError(''), []);

  return { pairCode, setPairCode, pairing, pairError, pairDevice, clearPairError };
}

export type PairingState = ReturnType<typeof usePairing>;
