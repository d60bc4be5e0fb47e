import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import type { LinkState } from '../agent/types';
import { useSecondsUntil } from './useSecondsUntil';

interface Props {
  link: LinkState & { error: string };
  /** The Agent's service is known to be out: nothing can be sent. */
  serviceOut?: boolean;
  /** Resolves once the request has ended. */
  onRetryNow(): Promise<unknown>;
}

function RetryCountdown({ retryAt }: { retryAt: number }) {
  const seconds = useSecondsUntil(retryAt);
  return <>{seconds > 0 ? `将在 ${seconds} 秒后重试` : '正在重试…'}</>;
}

/** The server card's line while the link is down: why, when it is tried again, and a retry now. */
export function LinkTrouble({ link, serviceOut, onRetryNow }: Props) {
  const [busy, setBusy] = useState(false);
  const retryAt = link.retryAt ? Date.parse(link.retryAt) : NaN;
  const retryNow = async () => {
    setBusy(true);
    try {
      await onRetryNow();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="link-trouble">
      <p className="error-line link-error">{link.error}</p>
      <div className="link-retry">
        {/* Not a live region: a count spoken every second would drown everything else. */}
        <span className="muted">{Number.isNaN(retryAt) ? '正在重试…' : <RetryCountdown retryAt={retryAt} />}</span>
        <button type="button" className="compact-action" disabled={busy || serviceOut} onClick={retryNow}>
          <RefreshCw size={14} />
          立即重试
        </button>
      </div>
    </div>
  );
}
