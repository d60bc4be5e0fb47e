import { Clipboard, FileText, Zap } from 'lucide-react';

export function QuickActionsCard({ onCopyId, onRevealConfig }: { onCopyId(): void; onRevealConfig(): void }) {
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
        <button type="button" className="action" onClick={onRevealConfig}>
          <FileText size={16} />
          显示配置文件
        </button>
      </div>
    </section>
  );
}
