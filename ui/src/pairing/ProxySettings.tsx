import type { FormEvent } from 'react';
import type { ProxySettingsState } from './useProxySettings';

interface Props {
  state: ProxySettingsState;
  /** The Agent's service is known to be out: nothing can be sent. */
  serviceOut?: boolean;
  onSave(): Promise<unknown>;
}

const MODES = [
  { mode: 'system', label: '跟随系统' },
  { mode: 'none', label: '不使用代理' },
  { mode: 'manual', label: '手动' },
] as const;

export const PROXY_URL_EXAMPLE = 'http://proxy.example.com:3128';

/** The server card's proxy choice, and the line that says how the server is reached. */
export function ProxySettings({ state, serviceOut, onSave }: Props) {
  const { draft, saved } = state;
  const manual = draft.mode === 'manual';
  const disabled = state.saving || serviceOut || (manual && draft.url.trim() === '');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!disabled) void onSave();
  };
  return (
    <>
      <form className="proxy-settings" onSubmit={submit}>
        <fieldset className="proxy-modes">
          <legend className="muted field-label">代理</legend>
          {MODES.map(({ mode, label }) => (
            <label key={mode} className="proxy-mode">
              <input
                type="radio"
                name="bwc-proxy-mode"
                value={mode}
                checked={draft.mode === mode}
                onChange={() => state.edit({ mode })}
              />
              {label}
            </label>
          ))}
        </fieldset>
        {manual && (
          <div className="proxy-manual">
            <label className="muted field-label" htmlFor="bwc-proxy-url">
              代理地址（HTTP / HTTPS）
            </label>
            <input
              id="bwc-proxy-url"
              className="text-field"
              value={draft.url}
              placeholder={PROXY_URL_EXAMPLE}
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              onChange={(event) => state.edit({ url: event.currentTarget.value })}
            />
            <div className="proxy-credentials">
              <label className="muted field-label" htmlFor="bwc-proxy-username">
                用户名（可选）
              </label>
              <label className="muted field-label" htmlFor="bwc-proxy-password">
                密码（可选）
              </label>
              <input
                id="bwc-proxy-username"
                className="text-field"
                value={draft.username}
                spellCheck={false}
                autoCapitalize="off"
                autoCorrect="off"
                autoComplete="off"
                onChange={(event) => state.edit({ username: event.currentTarget.value })}
              />
              <input
                id="bwc-proxy-password"
                className="text-field"
                type="password"
                value={draft.password}
                placeholder={saved?.hasPassword && draft.username === (saved.username ?? '') ? '已保存，不修改请留空' : ''}
                autoComplete="new-password"
                onChange={(event) => state.edit({ password: event.currentTarget.value })}
              />
            </div>
          </div>
        )}
        <button type="submit" className="primary-action proxy-save" disabled={disabled}>
          {state.saving ? '保存中…' : '保存代理设置'}
        </button>
      </form>
      {state.message && (
        <p className="muted status-line" role={state.failed ? 'alert' : undefined}>
          {state.message}
        </p>
      )}
      {/* Its line is there before the first status too, so that nothing below moves when it comes. */}
      <p className="muted connection-line">{saved ? (saved.via ? `经代理 ${saved.via} 连接` : '直接连接') : '\u00a0'}</p>
    </>
  );
}
