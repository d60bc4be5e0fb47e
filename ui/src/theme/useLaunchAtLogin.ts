import { useCallback, useState } from 'react';

const loadService = () => import('../bridge/services');

/** Launch at login mirrors the platform service: read at start and after each toggle. */
export function useLaunchAtLogin() {
  const [launchAtLogin, setLaunchAtLogin] = useState(false);

  /** At start: the service's answer, or off when the query fails. */
  const readLaunchAtLogin = useCallback(async () => {
    try {
      const service = await loadService();
      setLaunchAtLogin((await service.autostartIsEnabled()) === true);
    } catch {
      setLaunchAtLogin(false);
    }
  }, []);

  const toggleLaunchAtLogin = useCallback(async () => {
    try {
      const service = await loadService();
      if (await service.autostartIsEnabled()) await service.autostartDisable();
      else await service.autostartEnable();
      setLaunchAtLogin((await service.autostartIsEnabled()) === true);
    } catch (error) {
      console.error('autostart unavailable', error);
    }
  }, []);

  return { launchAtLogin, readLaunchAtLogin, toggleLaunchAtLogin };
}
