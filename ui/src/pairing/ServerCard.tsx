import { Settings, Unlink } from 'lucide-react';
import { type FormEvent, type ReactNode, useRef } from 'react';
import { useFocusAfterRender } from '../components/useFocusAfterRender';
import { EXAMPLE_SERVER_URL } from '../agent/client';
import type { LinkState } from '../agent/types';
import { LinkTrouble } from './LinkTrouble';
import type { ServerAddressState } from './useServerAddress';

interface Props {
  state: ServerAddressState;
  /** The Agent's service is known to be out: nothing can be sent. */
  serviceOut?: boolean;
  /** Resolves once the save has ended. */
  onSave(): Promise<unknown>;
  /** The device is paired: it can be unpaired. */
  paired?: boolean;
  /** Opens the unpair question. */
  onUnpair?(): void;
  /** The running Agent's link while it is down, with its reason; null otherwise. */
  link?: LinkState | null;
  /** Asks the Agent to connect now; resolves once the request has ended. */
  onRetryNow(): Promise<unknown>;
  /** The proxy choice and the connection line, under the address. */
  children?: ReactNode;
}

export function ServerCard({ state, serviceOut, onSave, paired = false, onUnpair, link, onRetryNow, children }: Props) {
  const disabled = state.serverUrlSaving || serviceOut || state.serverUrlDraft.trim() === '';
  const field = useRef<HTMLInputElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const focusAfter = useFocusAfterRender();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    // The button is disabled while saving, which takes the focus from it: give it back after.
    if (!disabled) onSave().then(() => focusAfter(() => saveButton.current, () => field.current));
  };
  return (
    <section className="card server-card" aria-labelledby="server-title">
      <h2 className="card-title" id="server-title">
        <Settings size={18} />
        服务器连接
      </h2>
      <p className="muted card-note">
        内网客户端建议直连 <code className="mono">{EXAMPLE_SERVER_URL}</code>
        ；远程设备可填写公网 HTTPS 地址。此设置不影响远程服务经 443 端口的授权。
      </p>
      <label className="muted field-label" htmlFor="bwc-server-url">
        服务器地址（HTTP / HTTPS）
      </label>
      <form className="field-row" onSubmit={submit}>
        <input
          id="bwc-server-url"
          ref={field}
          className="text-field"
          value={state.serverUrlDraft}
          placeholder={EXAMPLE_SERVER_URL}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          aria-describedby={state.serverUrlFailed && state.serverUrlMessage ? 'server-url-message' : undefined}
          aria-invalid={state.serverUrlFailed && state.serverUrlMessage ? true : undefined}
          onChange={(event) => state.editServerUrl(event.currentTarget.value)}
        />
        <button type="submit" className="primary-action" disabled={disabled} ref={saveButton}>
          {state.serverUrlSaving ? '保存中…' : '保存地址'}
        </button>
      </form>
      {state.serverUrlMessage && (
        // A success is spoken through the page's status region; a failure is an alert.
        <p className="muted status-line" id="server-url-message" role={state.serverUrlFailed ? 'alert' : undefined}>
          {state.serverUrlMessage}
        </p>
      )}
      {link?.error && <LinkTrouble link={{ ...link, error: link.error }} serviceOut={serviceOut} onRetryNow={onRetryNow} />}
      {children}
      {paired && (
        <div className="server-unpair-row">
          <button
            type="button"
            className="compact-action danger-action unpair-action"
            aria-haspopup="dialog"
            disabled={serviceOut}
            onClick={onUnpair}
          >
            <Unlink size={15} />
            解除配对
          </button>
        </div>
      )}
    </section>
  );
}
