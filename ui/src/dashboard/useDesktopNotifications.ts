import { useCallback, useState } from 'react';

const loadService = () => import('../bridge/services');

/**
 * The desktop-notifications switch mirrors the shell's setting: read at start and after each
 * toggle. On until the shell says otherwise, as the setting is; a save that fails leaves the
 * switch as it was and says why.
 */
export function useDesktopNotifications() {
  const [enabled, setEnabled] = useState(true);
  const [saveError, setSaveError] = useState('');

  const readNotifications = useCallback(async () => {
    try {
      const service = await loadService();
      setEnabled((await service.notificationsIsEnabled()) !== false);
    } catch (error) {
      console.error('notifications setting unavailable', error);
    }
  }, []);

  const toggleNotifications = useCallback(async () => {
    try {
      const service = await loadService();
      if (await service.notificationsIsEnabled()) await service.notificationsDisable();
      else await service.notificationsEnable();
      setSaveError('');
    } catch (error) {
      setSaveError(error instanceof Error ? error.message : String(error));
    }
    await readNotifications();
  }, [readNotifications]);

  return { notificationsEnabled: enabled, notificationsError: saveError, readNotifications, toggleNotifications };
}
