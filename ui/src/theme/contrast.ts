// More contrast: the root attribute data-contrast="more" switches the style sheet to its
// higher-contrast colours. The user turns it on in the title bar (kept with the theme), and it
// follows the system: the prefers-contrast query, and the desktop's high-contrast theme or GNOME's
// accessibility switch, which the console reports as data-system-contrast="more" (the web view
// does not derive the query from them) with an event named below at every change.
export const MORE_CONTRAST_QUERY = '(prefers-contrast: more)';
export const SYSTEM_CONTRAST_EVENT = 'bwc-system-contrast';
export const CONTRAST_STORAGE_KEY = 'bwc-contrast';

/** True when the user turned more contrast on; storage that cannot be read counts as off. */
export function readChosenContrast(): boolean {
  try {
    return window.localStorage.getItem(CONTRAST_STORAGE_KEY) === 'more';
  } catch {
    return false;
  }
}

export function storeChosenContrast(more: boolean): void {
  try {
    if (more) window.localStorage.setItem(CONTRAST_STORAGE_KEY, 'more');
    else window.localStorage.removeItem(CONTRAST_STORAGE_KEY);
  } catch {
    // Storage can be unavailable (private mode, quota); the choice still applies for this session.
  }
}

/** True while the system or the desktop asks for more contrast, whatever the user chose. */
export function systemWantsMoreContrast(): boolean {
  const query = typeof window.matchMedia === 'function' && window.matchMedia(MORE_CONTRAST_QUERY).matches;
  return query || document.documentElement.dataset.systemContrast === 'more';
}

export function wantsMoreContrast(): boolean {
  return readChosenContrast() || systemWantsMoreContrast();
}

export function applyContrast(): void {
  const root = document.documentElement;
  if (wantsMoreContrast()) root.dataset.contrast = 'more';
  else delete root.dataset.contrast;
}

/** Calls `onChange` at every change of the system's sources; returns the undo. */
export function onSystemContrastChange(onChange: () => void): () => void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(MORE_CONTRAST_QUERY) : null;
  query?.addEventListener?.('change', onChange);
  window.addEventListener(SYSTEM_CONTRAST_EVENT, onChange);
  return () => {
    query?.removeEventListener?.('change', onChange);
    window.removeEventListener(SYSTEM_CONTRAST_EVENT, onChange);
  };
}

/** Applies the contrast now and at every change of the system's sources; returns the undo. */
export function followContrast(): () => void {
  applyContrast();
  return onSystemContrastChange(applyContrast);
}
