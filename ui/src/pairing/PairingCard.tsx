import { Monitor } from 'lucide-react';
import { type FormEvent, useRef } from 'react';
import { useFocusAfterRender } from '../components/useFocusAfterRender';
import { useAnnouncedAlert } from '../components/Announcer';

interface Props {
  pairCode: string;
  pairing: boolean;
  pairError: string;
  /** Why the device must be paired again (the server refused its token); empty for a first pairing. */
  reason?: string;
  /** The Agent's service is known to be out: nothing can be sent. */
  serviceOut?: boolean;
  /**
   * The pairing succeeded but lives in memory alone (the disk refused it): what the Agent says
   * about it. No code is asked for meanwhile: another pairing would spend another code.
   */
  unsavedNotice?: string | null;
  onCodeChange(code: string): void;
  /** Resolves once the pairing has ended. */
  onPair(): Promise<unknown>;
}

export function PairingCard({ pairCode, pairing, pairError, reason, serviceOut, unsavedNotice, onCodeChange, onPair }: Props) {
  useAnnouncedAlert(unsavedNotice);
  return (
    <section className="card pairing-card" aria-labelledby="pairing-title">
      <h2 className="card-title" id="pairing-title">
        <Monitor size={18} />
        配对当前设备
      </h2>
      {unsavedNotice ? (
        <p className="error-line" role="alert">
          {unsavedNotice}
        </p>
      ) : (
        <PairingForm {...{ pairCode, pairing, pairError, reason, serviceOut, onCodeChange, onPair }} />
      )}
    </section>
  );
}

function PairingForm({ pairCode, pairing, pairError, reason, serviceOut, onCodeChange, onPair }: Omit<Props, 'unsavedNotice'>) {
  useAnnouncedAlert(pairError);
  const disabled = pairing || serviceOut || pairCode.trim() === '';
  const field = useRef<HTMLInputElement>(null);
  const focusAfter = useFocusAfterRender();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    // A failed pairing leaves the card: the code field, to correct the code. A successful one
    // removes it, and the Dashboard moves the focus on.
    if (!disabled) onPair().then(() => focusAfter(() => field.current));
  };
  return (
    <>
      {reason && <p className="error-line pairing-reason">{reason}</p>}
      <p className="muted card-note">在服务器生成配对码后输入这里，成功后会自动保存配置并启动 Agent。</p>
      <form className="field-row" onSubmit={submit}>
        <input
          className="text-field"
          ref={field}
          value={pairCode}
          placeholder="输入配对码"
          aria-label="配对码"
          aria-describedby={pairError ? 'pairing-error' : undefined}
          aria-invalid={pairError ? true : undefined}
          autoComplete="off"
          onChange={(event) => onCodeChange(event.currentTarget.value)}
        />
        <button type="submit" className="primary-action" disabled={disabled}>
          {pairing ? '配对中…' : '开始配对'}
        </button>
      </form>
      {pairError && (
        <p className="error-line" id="pairing-error" role="alert">
          {pairError}
        </p>
      )}
    </>
  );
}
