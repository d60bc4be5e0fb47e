import { useCallback, useEffect, useState } from 'react';
import {
  DARK_QUERY,
  type ThemeMode,
  nextThemeMode,
  readStoredThemeMode,
  resolveTheme,
  setDocumentTheme,
  storeThemeMode,
  systemPrefersDarkNow,
} from './theme';

/** Tells the native window which theme to draw; its code loads on first use, failures are ignored. */
function tellWindow(mode: ThemeMode, resolved: 'light' | 'dark'): void {
  import('../bridge/services')
    .then(({ setWindowTheme }) => setWindowTheme(mode === 'system' ? null : resolved))
    .catch(() => {});
}

export function useTheme() {
  const [themeMode, setThemeMode] = useState<ThemeMode>(readStoredThemeMode);
  const [systemPrefersDark, setSystemPrefersDark] = useState<boolean>(systemPrefersDarkNow);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => setSystemPrefersDark(query.matches);
    onChange();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);

  useEffect(() => {
    const resolved = resolveTheme(themeMode, systemPrefersDark);
    setDocumentTheme(resolved, themeMode);
    storeThemeMode(themeMode);
    tellWindow(themeMode, resolved);
  }, [themeMode, systemPrefersDark]);

  const cycleTheme = useCallback(() => setThemeMode(nextThemeMode), []);
  return { themeMode, systemPrefersDark, cycleTheme };
}
