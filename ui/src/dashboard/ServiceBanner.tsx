import { RotateCcw, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { failureText } from '../agent/client';
import { useAnnouncedAlert } from '../components/Announcer';

interface Props {
  text: string;
  canRestart: boolean;
  onRestart(): Promise<void>;
}

export const RESTART_MANAGER = '重新启动 Agent 管理器';

/** The line above the cards that says what is wrong with the Agent's service, when something is. */
export function ServiceBanner({ text, canRestart, onRestart }: Props) {
  const [restarting, setRestarting] = useState(false);
  const [outcome, setOutcome] = useState('');
  useAnnouncedAlert(text);
  useAnnouncedAlert(outcome);

  const restart = async () => {
    setRestarting(true);
    setOutcome('');
    try {
      await onRestart();
      setOutcome('已重新启动 Agent 管理器');
    } catch (failure) {
      setOutcome('重新启动失败：' + failureText(failure, '未知错误'));
    } finally {
      setRestarting(false);
    }
  };

  return (
    <section className="service-banner">
      <TriangleAlert className="service-banner-icon" size={20} aria-hidden="true" />
      {/* Spoken as it appears; the restart button beside it is no part of the alert. */}
      <div className="service-banner-text" role="alert">
        <p className="service-banner-message">{text}</p>
        {outcome && <p className="service-banner-outcome">{outcome}</p>}
      </div>
      {(canRestart || restarting) && (
        <button type="button" className="action danger-action" disabled={restarting} onClick={restart}>
          <RotateCcw size={16} />
          {restarting ? '正在重新启动…' : RESTART_MANAGER}
        </button>
      )}
    </section>
  );
}
