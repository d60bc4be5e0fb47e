// A failed save in the words the Agent uses for its own ("无法保存配对结果：磁盘空间不足（ENOSPC）"),
// from a native error text that ends in " (os error N)".

/** The causes a save meets, by the system's error number (Linux numbering). */
const WRITE_CAUSES: Record<number, string> = {
  28: '磁盘空间不足（ENOSPC）',
  122: '磁盘配额已用完（EDQUOT）',
  30: '磁盘为只读（EROFS）',
  13: '没有写入权限（EACCES）',
  1: '没有写入权限（EPERM）',
};

/** "无法保存<what>：<cause>", the cause in words where the system's error is one of a save's. */
export function saveFailureText(what: string, error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? '');
  const number = /\(os error (\d+)\)\s*$/.exec(text);
  const cause = (number && WRITE_CAUSES[Number(number[1])]) || text || '未知错误';
  return `无法保存${what}：${cause}`;
}
