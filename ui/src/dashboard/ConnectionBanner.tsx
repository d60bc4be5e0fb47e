import { Monitor } from 'lucide-react';

export function ConnectionBanner({ connected }: { connected: boolean }) {
  return (
    <section className={'hero ' + (connected ? 'ok' : 'offline')} aria-live="polite">
      <span className="status-dot" aria-hidden="true" />
      <div className="hero-text">
        <h2 className="hero-title">{connected ? '已连接' : '未连接'}</h2>
        <p className="muted">{connected ? '设备已成功连接到服务器，运行正常' : '设备当前未连接'}</p>
      </div>
      <Monitor className="hero-icon" size={70} strokeWidth={1.4} aria-hidden="true" />
    </section>
  );
}
