import { CircleStop, RefreshCw, Settings } from 'lucide-react';
import { Switch } from '../components/Switch';

export const RUN_STATE_UNKNOWN = '◌ 状态未知';

interface Props {
  agentRunning: boolean;
  /** The Agent's service is known to be out: its run state is unknown and it takes no requests. */
  serviceOut?: boolean;
  launchAtLogin: boolean;
  onAction(path: string): void;
  onToggleLaunchAtLogin(): void;
}

export function RunControlCard({ agentRunning, serviceOut, launchAtLogin, onAction, onToggleLaunchAtLogin }: Props) {
  return (
    <section className="card runtime-card" aria-labelledby="runtime-title">
      <h2 className="card-title" id="runtime-title">
        <Settings size={18} />
        运行控制
      </h2>
      <div className="rows">
        <div className="row agent-row">
          <span className="row-label">Agent 状态</span>
          <div className="agent-controls">
            {serviceOut ? (
              <span className="badge badge-unknown">{RUN_STATE_UNKNOWN}</span>
            ) : (
              <span className="badge">{agentRunning ? '● 运行中' : '○ 已停止'}</span>
            )}
            <button type="button" className="action" disabled={serviceOut} onClick={() => onAction('/api/agent/restart')}>
              <RefreshCw size={16} />
              重新连接
            </button>
            <button
              type="button"
              className="action danger-action"
              disabled={serviceOut}
              onClick={() => onAction(agentRunning ? '/api/agent/stop' : '/api/agent/start')}
            >
              <CircleStop size={16} />
              {agentRunning ? '停止 Agent' : '启动 Agent'}
            </button>
          </div>
        </div>
        <div className="row switch-row">
          <span className="row-label">开机自动启动</span>
          <Switch checked={launchAtLogin} label="切换开机自动启动" onToggle={onToggleLaunchAtLogin} />
        </div>
      </div>
    </section>
  );
}
