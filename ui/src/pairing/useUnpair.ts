import { useCallback, useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import { announce } from '../components/Announcer';

/**
 * The unpair question: asked alone ("unpair"), or before a new address of another server is saved
 * ("switch", which then saves the address). The dialog stays to say what happened when the server
 * could not be told, or when the unpairing failed.
 */
export type UnpairQuestion = { kind: 'unpair' } | { kind: 'switch' };

export function useUnpair() {
  const [question, setQuestion] = useState<UnpairQuestion | null>(null);
  const [unpairing, setUnpairing] = useState(false);
  /** What the dialog says after the question: the unreachable server's note, or a failure. */
  const [outcome, setOutcome] = useState('');
  const [failed, setFailed] = useState(false);

  const ask = useCallback((kind: UnpairQuestion['kind']) => {
    setOutcome('');
    setFailed(false);
    setQuestion({ kind });
  }, []);
  const close = useCallback(() => setQuestion(null), []);

  /**
   * Unpairs, then runs `after` (the switch's save) and refreshes the status. The dialog closes when
   * the server was told; otherwise it stays with the note. Resolves to whether it unpaired.
   */
  const unpair = async (refreshStatus: () => Promise<unknown>, after?: () => Promise<unknown>) => {
    setUnpairing(true);
    setOutcome('');
    setFailed(false);
    announce('正在解除配对…');
    try {
      const result = await agent.unpair();
      await after?.();
      await refreshStatus().catch(() => {});
      if (result.serverTold) {
        setQuestion(null);
        announce(result.note);
      } else {
        setOutcome(result.note);
      }
      return true;
    } catch (failure) {
      setOutcome('解除配对失败：' + failureText(failure, '解除配对失败'));
      setFailed(true);
      return false;
    } finally {
      setUnpairing(false);
    }
  };

  return { question, unpairing, outcome, failed, ask, close, unpair };
}

export type UnpairState = ReturnType<typeof useUnpair>;
