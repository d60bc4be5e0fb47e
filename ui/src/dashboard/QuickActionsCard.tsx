import { Clipboard, FileText, Zap } from 'lucide-react';

interface Props {
  /** The Agent's service is known to be out: the configuration cannot be revealed. */
  serviceOut?: boolean;
  onCopyId(): void;
  onRevealConfig(): void;
}

export function QuickActionsCard({ serviceOut, onCopyId, onRevealConfig }: Props) {
  return (
    <section className="card quick-card" aria-labelledby="quick-title">
      <h2 className="card-title" id="quick-title">
        <Zap size={18} />
        快速操作
      </h2>
      <div className="quick-actions">
        <button type="button" className="action" onClick={onCopyId}>
          <Clipboard size={16} />
          复制设备 ID
        </button>
        <button type="button" className="action" disabled={serviceOut} onClick={onRevealConfig}>
          <FileText size={16} />
          显示配置文件
        </button>
      </div>
    </section>
  );
}
