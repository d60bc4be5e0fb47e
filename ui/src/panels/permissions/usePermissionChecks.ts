// The panel's state and its four actions. Nothing runs by itself: every check follows a press.
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../../bridge/bridge';
import {
  checkNative,
  checkNode,
  openPrivacySettings,
  requestNative,
  type FileProbeTarget,
  type PermissionKind,
  type SettingsTarget,
} from '../../bridge/commands';
import {
  CUSTOM_ROW_TITLE,
  DEFAULT_CUSTOM_PATH,
  FILE_ROWS,
  SYSTEM_ROWS,
  nativeDetailText,
  probePath,
  statusLabel,
  type PermissionResult,
  type RowId,
} from './permissionRows';

export const NOT_SUPPORTED_TEXT = '当前构建未启用 macOS 权限检测。';
export const PAUSED_MESSAGE = '检测暂停：可能有 macOS 文件访问提示等待处理。处理提示后，再次点击“检测全部权限”。';
export const ALL_DONE_MESSAGE = '全部检测完成。需要授权的项目可在下方逐项请求或打开系统设置。';

type Results = Partial<Record<RowId, PermissionResult>>;

const now = () => new Date().toLocaleString();

/** The probe prints one JSON value; anything but an object cannot carry a status and counts as an error. */
function asResult(answer: unknown): PermissionResult {
  if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
    const result = { ...(answer as PermissionResult) };
    if (result.status !== undefined && result.status !== null) result.status = String(result.status);
    else delete result.status;
    if (typeof result.detail !== 'string') delete result.detail;
    return result;
  }
  return { status: 'error' };
}

export function usePermissionChecks() {
  const [permissionResults, setPermissionResults] = useState<Results>({});
  const [customProbePath, setCustomProbePath] = useState(DEFAULT_CUSTOM_PATH);
  const [checkingAll, setCheckingAll] = useState(false);
  const [requestingKind, setRequestingKind] = useState<PermissionKind | null>(null);
  const [permissionMessage, setPermissionMessage] = useState('');
  const [lastCheckTime, setLastCheckTime] = useState<string | null>(null);
  // Read synchronously, so that a second press before the next render cannot start a second run.
  const checkingAllNow = useRef(false);
  const customPathNow = useRef(customProbePath);
  customPathNow.current = customProbePath;

  const store = useCallback((id: RowId, result: PermissionResult) => {
    setPermissionResults((results) => ({ ...results, [id]: result }));
  }, []);

  const runNativeCheck = useCallback(async () => {
    const answer = (await checkNative()) as unknown as Record<string, unknown> | null;
    if (answer?.supported !== true) throw NOT_SUPPORTED_TEXT;
    const native: Results = {};
    for (const row of SYSTEM_ROWS) {
      const value = answer[row.id];
      const status = value === undefined || value === null ? 'error' : String(value);
      native[row.id] = { status, detail: nativeDetailText(row.id, status) };
    }
    setPermissionResults((results) => ({ ...results, ...native }));
  }, []);

  const probeFileTarget = useCallback(
    async (target: FileProbeTarget) => {
      const result = asResult(await checkNode(target, probePath(target, customPathNow.current)));
      store(target, result);
      return result;
    },
    [store],
  );

  const checkAllPermissions = useCallback(async () => {
    if (checkingAllNow.current) return;
    checkingAllNow.current = true;
    setCheckingAll(true);
    setPermissionMessage('正在检查 macOS 原生权限…');
    try {
      await runNativeCheck();
      for (const [index, row] of FILE_ROWS.entries()) {
        setPermissionMessage('正在检查文件访问：' + row.title + '（' + (index + 1) + '/' + FILE_ROWS.length + '）');
        const result = await probeFileTarget(row.id);
        if (result.status === 'timeout') {
          setPermissionMessage(PAUSED_MESSAGE);
          setLastCheckTime(now());
          return;
        }
      }
      setPermissionMessage(ALL_DONE_MESSAGE);
      setLastCheckTime(now());
    } catch (failure) {
      setPermissionMessage('检测失败：' + errorText(failure));
    } finally {
      checkingAllNow.current = false;
      setCheckingAll(false);
    }
  }, [runNativeCheck, probeFileTarget]);

  const checkCustomPath = useCallback(async () => {
    try {
      const result = await probeFileTarget('custom');
      setPermissionMessage(
        result.status === 'timeout'
          ? '检测等待超时。请处理可能出现的 macOS 权限提示，然后再次检测。'
          : '检测完成：' + CUSTOM_ROW_TITLE + ' · ' + statusLabel(result.status),
      );
      setLastCheckTime(now());
    } catch (failure) {
      setPermissionMessage('检测失败：' + errorText(failure));
    }
  }, [probeFileTarget]);

  const requestPermission = useCallback(async (kind: PermissionKind) => {
    setRequestingKind(kind);
    setPermissionMessage('已向 macOS 发起请求。请先处理系统提示，然后重新检测该权限。');
    try {
      await requestNative(kind);
    } catch (failure) {
      setPermissionMessage('请求授权失败：' + errorText(failure));
    } finally {
      setRequestingKind(null);
    }
  }, []);

  const openSettingsPane = useCallback(async (target: SettingsTarget) => {
    try {
      await openPrivacySettings(target);
      setPermissionMessage('已打开系统设置。完成更改后，返回此处重新检测。');
    } catch (failure) {
      setPermissionMessage('无法打开系统设置：' + errorText(failure));
    }
  }, []);

  return {
    permissionResults,
    customProbePath,
    setCustomProbePath,
    checkingAll,
    requestingKind,
    permissionMessage,
    lastCheckTime,
    checkAllPermissions,
    checkCustomPath,
    requestPermission,
    openSettingsPane,
  };
}
