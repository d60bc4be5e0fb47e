// The rows of the permissions check-up, the words shown for each status, and the summary.
import type { FileProbeTarget, PermissionKind, SettingsTarget } from '../../bridge/commands';

export interface SystemRow {
  id: PermissionKind;
  title: string;
  required: boolean;
  detail: string;
}

export interface FileRow {
  id: FileProbeTarget;
  title: string;
  /** The path line, and the detail until a result arrives. */
  description: string;
  settings: SettingsTarget;
}

export const SYSTEM_ROWS: SystemRow[] = [
  { id: 'accessibility', title: '辅助功能', required: true, detail: '用于辅助控制和自动化操作。检测只查询授权状态。' },
  { id: 'screen', title: '屏幕录制', required: true, detail: '用于读取屏幕内容。检测不会截图或录屏。' },
  {
    id: 'input',
    title: '输入监控',
    required: true,
    detail: '用于需要监听输入事件的桌面控制能力。检测不会读取或记录按键。',
  },
  {
    id: 'camera',
    title: '摄像头',
    required: false,
    detail: '可选权限。只有点击“请求授权”才会触发 macOS 摄像头授权流程。',
  },
  {
    id: 'microphone',
    title: '麦克风',
    required: false,
    detail: '可选权限。只有点击“请求授权”才会触发 macOS 麦克风授权流程。',
  },
];

/** Also the order of the check-all run. */
export const FILE_ROWS: FileRow[] = [
  { id: 'ssd', title: '外置 SSD', description: '/Volumes/SSD', settings: 'files' },
  { id: 'desktop', title: '桌面', description: '~/Desktop', settings: 'files' },
  { id: 'documents', title: '文稿', description: '~/Documents', settings: 'files' },
  { id: 'downloads', title: '下载', description: '~/Downloads', settings: 'files' },
  { id: 'pictures', title: '图片', description: '~/Pictures', settings: 'files' },
  { id: 'movies', title: '影片', description: '~/Movies', settings: 'files' },
  { id: 'library', title: '用户 Library', description: '~/Library', settings: 'files' },
  { id: 'custom', title: '自定义路径', description: '检查你指定的目录', settings: 'files' },
  { id: 'fda', title: '完全磁盘访问（间接检测）', description: '只尝试打开受保护项目，不读取文件内容', settings: 'full-disk' },
];

export const ROW_COUNT = SYSTEM_ROWS.length + FILE_ROWS.length;
export const CUSTOM_ROW_TITLE = '自定义路径';
export const DEFAULT_CUSTOM_PATH = '/Volumes/SSD';

export type RowId = PermissionKind | FileProbeTarget;

/** A stored check result; file rows keep every member of the probe's answer. */
export interface PermissionResult {
  status?: string;
  detail?: string;
  [member: string]: unknown;
}

export type Tone = 'good' | 'bad' | 'warn' | 'neutral';
export type StatusIcon = 'check-circle' | 'alert-shield' | 'alert-circle';

const STATUS_LABELS: Record<string, string> = {
  granted: '已授权 / 可访问',
  denied: '未授权 / 被拒绝',
  error: '检测错误',
  'not-determined': '尚未请求',
  timeout: '等待超时',
  unavailable: '路径不存在 / 无法判定',
  unknown: '未检测',
};

/** A missing status reads as not checked yet; a word outside the table reads as an error. */
export function statusLabel(status: string | undefined): string {
  return STATUS_LABELS[status ?? 'unknown'] ?? STATUS_LABELS.error;
}

export function statusTone(status: string | undefined): Tone {
  switch (status) {
    case 'granted':
      return 'good';
    case 'denied':
    case 'error':
      return 'bad';
    case 'timeout':
    case 'not-determined':
      return 'warn';
    default:
      return 'neutral';
  }
}

export function statusIcon(status: string | undefined): StatusIcon {
  if (status === 'granted') return 'check-circle';
  if (status === 'denied' || status === 'error') return 'alert-shield';
  return 'alert-circle';
}

/** The detail stored with a system permission's result. */
export function nativeDetailText(kind: PermissionKind, status: string): string {
  if (status === 'granted') {
    return kind === 'screen' ? 'macOS 已确认授权；若屏幕读取仍失败，请完全退出并重新打开 BWC。' : 'macOS 已确认授权。';
  }
  if (status === 'not-determined') return '尚未请求该权限；点击“请求授权”启动系统授权流程。';
  if (status === 'denied') return '当前未授权。可以打开系统设置手动开启。';
  return SYSTEM_ROWS.find((row) => row.id === kind)!.detail;
}

export function passedCount(results: Partial<Record<RowId, PermissionResult>>): number {
  return Object.values(results).filter((result) => result?.status === 'granted').length;
}

export function headline(results: Partial<Record<RowId, PermissionResult>>): string {
  return results.accessibility || results.screen ? '权限状态可见' : '尚未检测';
}

/** The path sent for a file row: the trimmed field for "custom", nothing for the fixed folders. */
export function probePath(target: FileProbeTarget, customPath: string): string {
  return target === 'custom' ? customPath.trim() : '';
}
