import { CircleStop, RefreshCw, Settings } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { Switch } from '../components/Switch';
import { announce } from '../components/Announcer';

export const RUN_STATE_UNKNOWN = '◌ 状态未知';
/** The Agent is not running and the manager starts it again after its back-off. */
export const RUN_STATE_RESTARTING = '↻ 正在重新启动';

interface Props {
  agentRunning: boolean;
  /** Not running, and about to be started again (after a crash, or a start short of resources). */
  restarting?: boolean;
  /** The Agent's service is known to be out: its run state is unknown and it takes no requests. */
  serviceOut?: boolean;
  launchAtLogin: boolean;
  /** Why the last launch-at-login toggle failed, or empty. */
  launchAtLoginError?: string;
  onAction(path: string): unknown;
  onToggleLaunchAtLogin(): void;
  /** The desktop-notifications switch, and why its last change could not be saved. */
  notifications?: { enabled: boolean; error: string; onToggle(): void };
}

/**
 * Start and stop are spoken once the status shows them done; the press alone only sends the
 * request, and the button's new label comes with the status.
 */
function useSpokenRunState(agentRunning: boolean) {
  const awaited = useRef<boolean | null>(null);
  useEffect(() => {
    if (awaited.current !== agentRunning) return;
    awaited.current = null;
    announce(agentRunning ? 'Agent 已启动' : 'Agent 已停止');
  }, [agentRunning]);
  return (running: boolean) => {
    awaited.current = running;
  };
}

function NotificationsRow({ enabled, error, onToggle }: NonNullable<Props['notifications']>) {
  return (
    <>
      <div className="row switch-row">
        <span className="row-label">桌面通知</span>
        <Switch checked={enabled} label="切换桌面通知" onToggle={onToggle} />
      </div>
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

function runStateText(agentRunning: boolean, restarting: boolean) {
  if (agentRunning) return '● 运行中';
  return restarting ? RUN_STATE_RESTARTING : '○ 已停止';
}

export function RunControlCard({
  agentRunning,
  restarting = false,
  serviceOut,
  launchAtLogin,
  launchAtLoginError = '',
  onAction,
  onToggleLaunchAtLogin,
  notifications,
}: Props) {
  const awaitRunning = useSpokenRunState(agentRunning);
  const restart = async () => {
    await onAction('/api/agent/restart');
    announce('已请求重新连接 Agent');
  };
  const startOrStop = () => {
    awaitRunning(!agentRunning);
    onAction(agentRunning ? '/api/agent/stop' : '/api/agent/start');
  };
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
              <span className="badge">{runStateText(agentRunning, restarting)}</span>
            )}
            <button type="button" className="action" disabled={serviceOut} onClick={restart}>
              <RefreshCw size={16} />
              重新连接
            </button>
            <button
              type="button"
              className="action danger-action"
              disabled={serviceOut}
              onClick={startOrStop}
            >
              <CircleStop size={16} />
              {agentRunning ? '停止 Agent' : '启动 Agent'}
            </button>
          </div>
        </div>
        <div className="row switch-row">
          <span className="row-label">开机自动启动</span>
          <Switch
            checked={launchAtLogin}
            label="切换开机自动启动"
            describedBy={launchAtLoginError ? 'launch-at-login-error' : undefined}
            onToggle={onToggleLaunchAtLogin}
          />
        </div>
        {notifications && <NotificationsRow {...notifications} />}
      </div>
      {launchAtLoginError && (
        <p className="error-line" id="launch-at-login-error" role="alert">
          {launchAtLoginError}
        </p>
      )}
    </section>
  );
}
