import { useCallback, useState } from 'react';
import { saveFailureText } from '../saveFailure';

const loadService = () => import('../bridge/services');

/**
 * Launch at login mirrors the platform service: read at start and after each toggle. A toggle that
 * fails says why under the switch (a full disk, a read-only home), until the next toggle.
 */
export function useLaunchAtLogin() {
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  const [launchAtLoginError, setLaunchAtLoginError] = useState('');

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
    setLaunchAtLoginError('');
    try {
      const service = await loadService();
      if (await service.autostartIsEnabled()) await service.autostartDisable();
      else await service.autostartEnable();
      setLaunchAtLogin((await service.autostartIsEnabled()) === true);
    } catch (error) {
      console.error('autostart unavailable', error);
      setLaunchAtLoginError(saveFailureText('开机自动启动设置', error));
    }
  }, []);

  return { launchAtLogin, launchAtLoginError, readLaunchAtLogin, toggleLaunchAtLogin };
}
