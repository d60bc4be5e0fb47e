// Typed wrappers for the platform services that the grant list allows the interface to call.
import { invoke, openChannel } from './bridge';

export type WindowTheme = 'light' | 'dark' | null;

export const appVersion = () => invoke<string>('app:version');
export const appName = () => invoke<string>('app:name');
export const appIdentifier = () => invoke<string>('app:identifier');

/** null follows the system's scheme. */
export const setWindowTheme = (theme: WindowTheme) => invoke<null>('window:set_theme', { theme });

export const autostartIsEnabled = () => invoke<boolean>('autostart:is_enabled');
export const autostartEnable = () => invoke<null>('autostart:enable');
export const autostartDisable = () => invoke<null>('autostart:disable');

export const notificationsIsEnabled = () => invoke<boolean>('notifications:is_enabled');
export const notificationsEnable = () => invoke<null>('notifications:enable');
export const notificationsDisable = () => invoke<null>('notifications:disable');

export interface UpdateRecord {
  rid: number;
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const updaterCheck = () => invoke<UpdateRecord | null>('updater:check');

/** Downloads the update, reporting progress; resolves with the handle of the verified bytes. */
export async function updaterDownload(rid: number, onEvent: (event: DownloadEvent) => void): Promise<number> {
  const channel = openChannel((event) => onEvent(event as DownloadEvent));
  try {
    return await invoke<number>('updater:download', { rid, onEvent: channel.id });
  } finally {
    channel.close();
  }
}

export const updaterInstall = (rid: number, bytesRid: number) =>
  invoke<null>('updater:install', { rid, bytesRid });
export const processRestart = () => invoke<never>('process:restart');
export const closeResource = (rid: number) => invoke<null>('resources:close', { rid });
