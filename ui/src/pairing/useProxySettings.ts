import { useCallback, useRef, useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import type { AgentStatus, ProxyStatus } from '../agent/types';
import { announce } from '../components/Announcer';

type Mode = ProxyStatus['mode'];

interface Draft {
  mode: Mode;
  url: string;
  username: string;
  /** Typed anew; the saved one is never sent back to the page. */
  password: string;
}

const EMPTY: Draft = { mode: 'system', url: '', username: '', password: '' };

/**
 * The proxy choice of the server card. Like the address field, it follows the Agent's saved
 * choice until the user edits it, and from then on until a save succeeds.
 */
export function useProxySettings() {
  const [draft, setDraftState] = useState<Draft>(EMPTY);
  const [saved, setSaved] = useState<ProxyStatus | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const [failed, setFailed] = useState(false);
  const dirty = useRef(false);
  const shown = useRef<string>('');

  const syncFromStatus = useCallback((status: AgentStatus) => {
    const proxy = status?.proxy;
    if (!proxy) return;
    const key = JSON.stringify(proxy);
    if (key === shown.current) return; // a repeated status costs no render
    shown.current = key;
    setSaved(proxy);
    if (!dirty.current) setDraftState({ mode: proxy.mode, url: proxy.url ?? '', username: proxy.username ?? '', password: '' });
  }, []);

  const edit = (change: Partial<Draft>) => {
    dirty.current = true;
    setDraftState((current) => ({ ...current, ...change }));
    setMessage('');
  };

  const save = async (refreshStatus: () => Promise<unknown>) => {
    setSaving(true);
    setMessage('');
    setFailed(false);
    announce('保存中…');
    try {
      const choice: agent.ProxyChoice =
        draft.mode === 'manual'
          ? { mode: 'manual', url: draft.url.trim(), username: draft.username.trim(), ...(draft.password ? { password: draft.password } : {}) }
          : { mode: draft.mode };
      await agent.saveProxy(choice);
      dirty.current = false;
      setDraftState((current) => ({ ...current, password: '' }));
      await refreshStatus();
      setMessage('代理设置已保存');
      announce('代理设置已保存');
      return true;
    } catch (failure) {
      setMessage(failureText(failure, '保存失败'));
      setFailed(true);
      return false;
    } finally {
      setSaving(false);
    }
  };

  return { draft, saved, saving, message, failed, syncFromStatus, edit, save };
}

export type ProxySettingsState = ReturnType<typeof useProxySettings>;
