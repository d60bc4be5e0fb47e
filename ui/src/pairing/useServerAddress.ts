import { useCallback, useRef, useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import type { AgentStatus } from '../agent/types';
import { announce } from '../components/Announcer';

const SAVED = '服务器地址已保存';

/**
 * The server-address field. It follows the Agent's saved address until the user edits it; from
 * then on status refreshes leave it alone until a save succeeds.
 */
export function useServerAddress() {
  const [serverUrlDraft, setServerUrlDraft] = useState('');
  const [serverUrlDirty, setServerUrlDirtyState] = useState(false);
  const [serverUrlSaving, setServerUrlSaving] = useState(false);
  const [serverUrlMessage, setServerUrlMessage] = useState('');
  // The message is a failure: its line is an alert; a success is spoken through the announcer.
  const [serverUrlFailed, setServerUrlFailed] = useState(false);
  // Read when a status reply arrives, which may be long after the render that sent the request.
  const dirty = useRef(false);
  // When a save said "Agent 正在重新连接": a status asked for after it that shows the link up
  // makes that part untrue, and it goes.
  const reconnectingSince = useRef<number | null>(null);

  const setDirty = (value: boolean) => {
    dirty.current = value;
    setServerUrlDirtyState(value);
  };

  // The draft as last set, so that a status repeating it costs no render.
  const draft = useRef('');
  const setDraft = (text: string) => {
    draft.current = text;
    setServerUrlDraft(text);
  };

  const syncFromStatus = useCallback((status: AgentStatus, requestedAt: number) => {
    const saved = status?.device?.serverUrl ?? '';
    if (!dirty.current && saved !== draft.current) setDraft(saved);
    const since = reconnectingSince.current;
    if (since !== null && requestedAt >= since && status?.connected === true) {
      reconnectingSince.current = null;
      setServerUrlMessage(SAVED);
    }
  }, []);

  const editServerUrl = (text: string) => {
    setDraft(text);
    setDirty(true);
    setServerUrlMessage('');
    reconnectingSince.current = null;
  };

  const saveServerUrl = async (refreshStatus: () => Promise<unknown>) => {
    setServerUrlSaving(true);
    setServerUrlMessage('');
    setServerUrlFailed(false);
    reconnectingSince.current = null;
    announce('保存中…');
    try {
      const reply = await agent.saveServerUrl(serverUrlDraft.trim());
      setDirty(false);
      if (reply.agentRunning) reconnectingSince.current = performance.now();
      await refreshStatus();
      // Linked again already by the closing refresh: nothing left to say of the reconnection.
      const saved = SAVED + (reconnectingSince.current !== null ? '，Agent 正在重新连接' : '');
      setServerUrlMessage(saved);
      announce(saved);
      return true;
    } catch (failure) {
      reconnectingSince.current = null;
      setServerUrlMessage(failureText(failure, '保存失败'));
      setServerUrlFailed(true);
      return false;
    } finally {
      setServerUrlSaving(false);
    }
  };

  return {
    serverUrlDraft,
    serverUrlDirty,
    serverUrlSaving,
    serverUrlMessage,
    serverUrlFailed,
    syncFromStatus,
    editServerUrl,
    saveServerUrl,
  };
}

export type ServerAddressState = ReturnType<typeof useServerAddress>;
