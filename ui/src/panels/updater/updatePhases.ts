// The update manager's phases, what each allows, and the download figures.

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'installing' | 'error';

export const FIRST_CHECK_DELAY_MS = 12_000;
export const CHECK_INTERVAL_MS = 12 * 60 * 60 * 1000;

/** The update service's signature scheme, named in the download-finished text. */
export const SIGNATURE_SCHEME = 'minisign';

export const INITIAL_STATUS = '未检查更新';
export const CHECKING_STATUS = '正在通过 HTTPS 检查更新…';
export const AVAILABLE_STATUS = '发现可用更新，等待你确认下载。';
export const UP_TO_DATE_STATUS = '当前已是最新版本';
export const DOWNLOADING_STATUS = '下载中；完成后还需要你确认安装。';
export const READY_STATUS = '下载完成，更新包已通过 ' + SIGNATURE_SCHEME + ' 签名校验。可选择安装并重启。';
export const INSTALLING_STATUS = '正在安装已签名更新包，请勿强制关闭应用…';

export const checkFailedText = (error: string) => '检查失败：' + error;
export const downloadFailedText = (error: string) => '下载或验证失败：' + error;
export const installFailedText = (error: string) => '安装或重启失败：' + error + '。请检查应用状态，必要时通过 DMG 手动恢复。';

/** While a download or an install runs the dialog cannot be closed. */
export function isBusy(phase: UpdatePhase): boolean {
  return phase === 'downloading' || phase === 'installing';
}

/** A check starts only from these phases; "ready" waits for the user's confirmation. */
export function canStartCheck(phase: UpdatePhase): boolean {
  return phase === 'idle' || phase === 'available' || phase === 'error';
}

export function downloadPercent(received: number, total: number): number | null {
  if (total <= 0) return null;
  return Math.min(100, Math.round((received * 100) / total));
}

const MIB = 1024 * 1024;
export const toMiB = (bytes: number) => Math.round(bytes / MIB);

/** The line under the progress bar: "50% · 5 / 10 MiB", or "正在下载…" without a total size. */
export function progressText(received: number, total: number): string {
  const percent = downloadPercent(received, total);
  const head = percent === null ? '正在下载…' : percent + '%';
  return total > 0 ? head + ' · ' + toMiB(received) + ' / ' + toMiB(total) + ' MiB' : head;
}

/** The bar's fill: the percentage, or a short stub while the size is unknown. */
export function progressWidth(received: number, total: number): string {
  return (downloadPercent(received, total) ?? 7) + '%';
}
