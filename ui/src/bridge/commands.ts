// Typed wrappers for the shell's commands.
import { invoke } from './bridge';

export type PermissionKind = 'accessibility' | 'screen' | 'input' | 'camera' | 'microphone';
export type PermissionStatus = 'granted' | 'denied' | 'not-determined' | 'unavailable' | 'timeout';
export type SettingsTarget = PermissionKind | 'files' | 'full-disk';
export type FileProbeTarget =
  | 'ssd'
  | 'fda'
  | 'movies'
  | 'custom'
  | 'desktop'
  | 'library'
  | 'pictures'
  | 'documents'
  | 'downloads';

export type NativePermissions = { supported: true } & Record<PermissionKind, PermissionStatus>;
export interface ProbeAnswer {
  status: string;
  detail: string;
}

export const checkNative = () => invoke<NativePermissions>('check_native');
export const requestNative = (target: PermissionKind) =>
  invoke<{ requested: string }>('request_native', { target });
export const openPrivacySettings = (target: SettingsTarget) =>
  invoke<null>('open_privacy_settings', { target });
export const checkNode = (target: FileProbeTarget, path: string) =>
  invoke<ProbeAnswer>('check_node', { target, path });
export const prepareUpdaterRestart = () => invoke<null>('prepare_updater_restart');
export const cancelUpdaterRestart = () => invoke<null>('cancel_updater_restart');

/** The Agent manager as the console sees it; `message` is the text to show when it is not running. */
export interface ManagerState {
  state: 'running' | 'restarting' | 'stopped';
  message: string;
  canRestart: boolean;
}
export const managerState = () => invoke<ManagerState>('manager_state');
export const restartManager = () => invoke<null>('restart_manager');
