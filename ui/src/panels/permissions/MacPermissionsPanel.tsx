import {
  CircleAlert,
  CircleCheck,
  ExternalLink,
  FolderCheck,
  Lock,
  RefreshCw,
  ShieldAlert,
  ShieldCheck,
  type LucideIcon,
} from 'lucide-react';
import type { ReactNode } from 'react';
import type { PermissionKind, SettingsTarget } from '../../bridge/commands';
import {
  FILE_ROWS,
  ROW_COUNT,
  SYSTEM_ROWS,
  headline,
  passedCount,
  statusIcon,
  statusLabel,
  statusTone,
  type FileRow,
  type PermissionResult,
  type StatusIcon,
  type SystemRow,
} from './permissionRows';
import { usePermissionChecks } from './usePermissionChecks';
import './MacPermissionsPanel.css';

const SAFETY_NOTE =
  '检测不会录音、拍照、读取受保护文件内容或记录按键。目录检查会创建并删除一个临时测试文件； macOS 可能在访问受保护目录时显示系统提示。' +
  '摄像头和麦克风仅在你单独点击“请求授权”时才会弹出授权流程。';

const ICONS: Record<StatusIcon, LucideIcon> = {
  'check-circle': CircleCheck,
  'alert-shield': ShieldAlert,
  'alert-circle': CircleAlert,
};

function RowStatus({ result }: { result: PermissionResult | undefined }) {
  const Icon = ICONS[statusIcon(result?.status)];
  return (
    <div className={'permission-status tone-' + statusTone(result?.status)}>
      <Icon size={13} aria-hidden="true" />
      <span>{statusLabel(result?.status)}</span>
    </div>
  );
}

function SettingsButton({ target, disabled, onOpen }: { target: SettingsTarget; disabled: boolean; onOpen(target: SettingsTarget): void }) {
  return (
    <button type="button" className="permission-button settings-button" disabled={disabled} onClick={() => onOpen(target)}>
      系统设置 <ExternalLink size={12} aria-hidden="true" />
    </button>
  );
}

function RowLayout(props: { title: ReactNode; path?: ReactNode; result?: PermissionResult; fallback: string; actions: ReactNode; below?: ReactNode }) {
  return (
    <li className="permission-row">
      <div className="permission-main">
        <div className="permission-title">{props.title}</div>
        {props.path}
        <RowStatus result={props.result} />
        <p className="permission-detail">{props.result?.detail ?? props.fallback}</p>
      </div>
      <div className="permission-actions">{props.actions}</div>
      {props.below}
    </li>
  );
}

type Checks = ReturnType<typeof usePermissionChecks>;

function SystemPermissionRow({ row, checks }: { row: SystemRow; checks: Checks }) {
  const result = checks.permissionResults[row.id];
  const requesting = checks.requestingKind === row.id;
  return (
    <RowLayout
      title={
        <>
          <strong>{row.title}</strong>
          <span className={row.required ? 'permission-badge required' : 'permission-badge optional'}>
            {row.required ? '桌面控制' : '可选'}
          </span>
        </>
      }
      result={result}
      fallback={row.detail}
      actions={
        <>
          {result?.status !== 'granted' && (
            <button
              type="button"
              className="permission-button"
              disabled={checks.requestingKind !== null || checks.checkingAll}
              onClick={() => checks.requestPermission(row.id as PermissionKind)}
            >
              {requesting ? '请求中…' : '请求授权'}
            </button>
          )}
          <SettingsButton target={row.id} disabled={checks.checkingAll} onOpen={checks.openSettingsPane} />
        </>
      }
    />
  );
}

function FileAccessRow({ row, checks }: { row: FileRow; checks: Checks }) {
  const custom = row.id === 'custom';
  const pathLine = custom ? checks.customProbePath || '未填写路径' : row.description;
  return (
    <RowLayout
      title={<strong>{row.title}</strong>}
      path={<div className="permission-path">{pathLine}</div>}
      result={checks.permissionResults[row.id]}
      fallback={row.description}
      actions={
        <>
          {custom && (
            <button type="button" className="permission-button" disabled={checks.checkingAll} onClick={checks.checkCustomPath}>
              检测路径
            </button>
          )}
          <SettingsButton target={row.settings} disabled={checks.checkingAll} onOpen={checks.openSettingsPane} />
        </>
      }
      below={
        custom && (
          <input
            className="permission-path-field"
            type="text"
            aria-label="自定义检测路径"
            placeholder="/Volumes/SSD 或其他绝对路径"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            value={checks.customProbePath}
            onChange={(event) => checks.setCustomProbePath(event.target.value)}
          />
        )
      }
    />
  );
}

/** The macOS permission and folder-access check-up shown in the permissions dialog. */
export default function MacPermissionsPanel() {
  const checks = usePermissionChecks();
  const { permissionResults, checkingAll, lastCheckTime, permissionMessage } = checks;
  return (
    <section className="card mac-permissions-panel" aria-labelledby="mac-permissions-title">
      <div className="mac-permissions-heading">
        <span className="mac-permissions-icon" aria-hidden="true">
          <ShieldCheck size={22} />
        </span>
        <div className="mac-permissions-titles">
          <h3 id="mac-permissions-title">macOS 权限体检</h3>
          <p>安装或升级后，先在这里检查授权状态。</p>
        </div>
        <button type="button" className="compact-action check-all-button" disabled={checkingAll} onClick={checks.checkAllPermissions}>
          <RefreshCw size={15} className={checkingAll ? 'spinning' : undefined} aria-hidden="true" />
          {checkingAll ? '检测中…' : '检测全部权限'}
        </button>
      </div>

      <div className="permission-summary">
        <div className="permission-count">
          <div>
            <span className="permission-count-value">{passedCount(permissionResults)}</span>
            <span className="permission-count-total"> / {ROW_COUNT}</span>
          </div>
          <div className="permission-summary-note">已通过检测</div>
        </div>
        <div className="permission-summary-state">
          <div className="permission-headline">{headline(permissionResults)}</div>
          <div className="permission-summary-note">
            {lastCheckTime ? '最近检测：' + lastCheckTime : '点击“检测全部权限”开始检查'}
          </div>
        </div>
      </div>

      <p className="permission-safety-note">{SAFETY_NOTE}</p>

      <h4 className="permission-group-title">
        <Lock size={16} aria-hidden="true" />
        系统权限
      </h4>
      <ul className="permission-rows">
        {SYSTEM_ROWS.map((row) => (
          <SystemPermissionRow key={row.id} row={row} checks={checks} />
        ))}
      </ul>

      <h4 className="permission-group-title">
        <FolderCheck size={16} aria-hidden="true" />
        文件与磁盘访问
      </h4>
      <ul className="permission-rows">
        {FILE_ROWS.map((row) => (
          <FileAccessRow key={row.id} row={row} checks={checks} />
        ))}
      </ul>

      <div role="status" className="permission-message-region">
        {permissionMessage && <p className="permission-message">{permissionMessage}</p>}
      </div>
    </section>
  );
}
