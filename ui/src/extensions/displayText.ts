import type { ExtensionEntry, PackageInspection } from '../agent/types';

/** Titles and descriptions the interface shows for its built-in extensions. */
const BUILT_IN: Record<string, { title: string; description: string }> = {
  'apply-patch': {
    title: '文件补丁 / Apply Patch',
    description: '使用 Codex 格式补丁新增、修改、移动或删除文件；支持跨平台操作和预览。',
  },
  'device-health': {
    title: '设备健康 / Device Health',
    description: '读取设备的操作系统、CPU、内存及运行时间（只读）。',
  },
};

export function displayText(entry: ExtensionEntry): { title: string; description: string } {
  return Object.hasOwn(BUILT_IN, entry.id)
    ? BUILT_IN[entry.id]
    : { title: entry.title, description: entry.description };
}

export function versionText(version: string | undefined | null): string {
  return 'v' + (version ?? '—');
}

export function stateTagText(entry: ExtensionEntry): string {
  if (!entry.approved) return '待审批';
  return entry.enabled ? '已运行' : '已信任';
}

export function operationTagText(inspection: PackageInspection): string {
  switch (inspection.operation) {
    case 'install':
      return '新安装';
    case 'upgrade':
      return `升级 · v${inspection.installedVersion} → v${inspection.version}`;
    case 'already-installed':
      return '已安装相同版本';
    case 'downgrade':
      return '低版本禁止覆盖';
    default:
      return '平台不兼容';
  }
}

export function countLine(list: ExtensionEntry[]): string {
  const active = list.filter((entry) => entry.enabled && entry.approved).length;
  return `${list.length} 个扩展 · ${active} 个已启用`;
}
