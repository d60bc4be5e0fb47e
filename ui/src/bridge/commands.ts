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

/**
 * How the installed bundle differs from the running console, or null while it is the running
 * version's: another version installed under it (a package upgrade: newer, or not), or the
 * application removed.
 */
export type InstalledChange =
  | { kind: 'newer' | 'other'; version: string; running: string }
  | { kind: 'removed'; running: string };
export const installedUpdate = () => invoke<InstalledChange | null>('installed_update');
/** Ends the console and starts the installed version; does not answer when it works. */
export const restartForUpdate = () => invoke<never>('restart_for_update');

/** The Agent manager as the console sees it: running, being restarted, or stopped with a cause. */
export interface ManagerState {
  state: 'running' | 'restarting' | 'stopped';
  message: string;
  canRestart: boolean;
}

export const managerState = () => invoke<ManagerState>('manager_state');
export const restartManager = () => invoke<null>('restart_manager');

/** What failed at the console's start without ending it: no single instance, or no tray icon. */
export interface StartupProblem {
  what: 'single-instance' | 'tray';
  error: string;
}
export const startupProblems = () => invoke<StartupProblem[]>('startup_problems');

/** The desktop's own announcement of `text` on the window, for screen readers. */
export const announceInWindow = (text: string, assertive: boolean) => invoke<boolean>('announce', { text, assertive });

/** What the About view shows: the application, its build, its libraries, folders and licences. */
export interface AboutInfo {
  name: string;
  version: string;
  buildDate: string;
  commit: string;
  versions: { name: string; version: string }[];
  folders: { what: 'agent' | 'web-data' | 'web-cache' | 'window-state' | string; path: string }[];
  licences: {
    notice: string;
    components: { name: string; version: string; licence: string; part: string }[];
    texts: Record<string, string>;
  };
}
export const aboutInfo = () => invoke<AboutInfo>('about');


/**
 * Saves `text` as UTF-8 where the user chooses in the desktop's save dialog; resolves with the
 * chosen path, or null when the user cancelled.
 */
export const saveTextFile = (text: string, suggestedName: string, title?: string) =>
  invoke<string | null>('save_text_file', { text, suggested_name: suggestedName, title });

/**
 * Saves the support archive where the user chooses: what the page has of the Agent's status and
 * extensions goes with it, and the values it knows to be secret are hidden in it like every
 * credential the console finds. Resolves with the chosen path, or null when cancelled.
 */
export const saveDiagnostics = (status: unknown, extensions: unknown, secrets: string[]) =>
  invoke<string | null>('save_diagnostics', { status, extensions, secrets });
