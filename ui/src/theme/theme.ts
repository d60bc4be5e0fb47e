// Theme modes, their resolution and their application to the document root.
export type ThemeMode = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'bwc-theme';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

const MODE_ORDER: ThemeMode[] = ['system', 'light', 'dark'];
const MODE_LABELS: Record<ThemeMode, string> = { system: '跟随系统', light: '亮色', dark: '深色' };

export function isThemeMode(value: unknown): value is ThemeMode {
  return MODE_ORDER.includes(value as ThemeMode);
}

export function nextThemeMode(mode: ThemeMode): ThemeMode {
  return MODE_ORDER[(MODE_ORDER.indexOf(mode) + 1) % MODE_ORDER.length];
}

export function themeLabel(mode: ThemeMode): string {
  return MODE_LABELS[mode];
}

export function resolveTheme(mode: ThemeMode, systemPrefersDark: boolean): ResolvedTheme {
  if (mode !== 'system') return mode;
  return systemPrefersDark ? 'dark' : 'light';
}

function readStorage(): string | null {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** The stored mode; anything other than the three modes counts as "system". */
export function readStoredThemeMode(): ThemeMode {
  const stored = readStorage();
  return isThemeMode(stored) ? stored : 'system';
}

export function storeThemeMode(mode: ThemeMode): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, mode);
  } catch {
    // Storage can be unavailable (private mode, quota); the theme still applies for this session.
  }
}

export function systemPrefersDarkNow(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function setDocumentTheme(resolved: ResolvedTheme, mode: ThemeMode): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', resolved);
  root.setAttribute('data-theme-mode', mode);
  root.style.colorScheme = resolved;
}

/** Runs before the first render: applies the stored mode without writing or telling the window. */
export function applyInitialTheme(): void {
  const mode = readStoredThemeMode();
  setDocumentTheme(resolveTheme(mode, systemPrefersDarkNow()), mode);
}
