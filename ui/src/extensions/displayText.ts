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

// Line breaks and tabs: the page shows them as spaces anyway.
const LINE_CONTROLS = /[\t\n\v\f\r\u0085]/g;
// The other C0 and C1 controls, the bidi embeddings, overrides and isolates (U+202A–U+202E,
// U+2066–U+2069) and the direction marks (U+200E, U+200F, U+061C). With them a name can show as
// another: "Calm\u202eysioN" reads "CalmNoisy".
const HIDDEN_CONTROLS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * A name or text an extension gives itself (title, description, tool name), as the interface
 * shows it: without the controls that would change how it or its neighbours read.
 */
export function shownName(text: string): string {
  return text.replace(LINE_CONTROLS, ' ').replace(HIDDEN_CONTROLS, '');
}

export function displayText(entry: ExtensionEntry): { title: string; description: string } {
  return Object.hasOwn(BUILT_IN, entry.id)
    ? BUILT_IN[entry.id]
    : { title: shownName(entry.title), description: shownName(entry.description) };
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
