import { ConfirmDialog } from '../components/ConfirmDialog';
import type { UnpairState } from './useUnpair';

interface Props {
  state: UnpairState;
  /** The server the device is paired with, host:port. */
  serverHost: string;
  /** The new address's server, host:port, when the question comes before saving it. */
  newServerHost: string;
  connected: boolean;
  onUnpair(): void;
  /** Saves the new address without unpairing ("switch" only). */
  onSaveOnly(): void;
}

export function UnpairDialog({ state, serverHost, newServerHost, connected, onUnpair, onSaveOnly }: Props) {
  const { question, unpairing, outcome, failed } = state;
  if (!question) return null;
  const switching = question.kind === 'switch';
  // After an unpairing that could not reach the server, only the note and a close button remain.
  const done = outcome !== '' && !failed;
  const actions = done ? (
    <button type="button" className="compact-action" onClick={state.close}>
      关闭
    </button>
  ) : (
    <>
      <button type="button" className="compact-action" disabled={unpairing} onClick={state.close}>
        取消
      </button>
      {switching && (
        <button type="button" className="compact-action" disabled={unpairing} onClick={onSaveOnly}>
          仅保存地址
        </button>
      )}
      <button type="button" className="compact-action danger-action" disabled={unpairing} onClick={onUnpair}>
        {unpairing ? '正在解除配对…' : switching ? '解除配对并保存' : '解除配对'}
      </button>
    </>
  );
  return (
    <ConfirmDialog title={switching ? '更换服务器' : '解除配对'} busy={unpairing} actions={actions} onClose={state.close}>
      {done ? (
        <p role="alert">{outcome}</p>
      ) : (
        <>
          {switching ? (
            <>
              <p>
                此设备已与服务器 <bdi className="mono">{serverHost}</bdi> 配对。新地址{' '}
                <bdi className="mono">{newServerHost}</bdi> 是另一台服务器，在那里需要重新配对。
              </p>
              <p>
                是否先解除与 <bdi className="mono">{serverHost}</bdi> 的配对？
              </p>
            </>
          ) : (
            <p>
              解除此设备与服务器 <bdi className="mono">{serverHost}</bdi> 的配对？
            </p>
          )}
          <p className="muted">
            Agent 会通知服务器此设备离开，删除本机保存的设备令牌并停止运行。服务器地址会保留；重新配对需要服务器生成的新配对码。
          </p>
          {!connected && <p className="muted">当前未连接到服务器：如果无法通知服务器，只会在本机解除配对。</p>}
          {failed && (
            <p className="error-line" role="alert">
              {outcome}
            </p>
          )}
        </>
      )}
    </ConfirmDialog>
  );
}
