// More contrast: the root attribute data-contrast="more" switches the style sheet to its
// higher-contrast colours. It follows the system's prefers-contrast query, and the desktop's
// high-contrast theme, which the console reports as data-system-contrast="more" (the web view
// does not derive the query from it) with an event named below at every change.
export const MORE_CONTRAST_QUERY = '(prefers-contrast: more)';
export const SYSTEM_CONTRAST_EVENT = 'bwc-system-contrast';

export function wantsMoreContrast(): boolean {
  const root = document.documentElement;
  const query = typeof window.matchMedia === 'function' && window.matchMedia(MORE_CONTRAST_QUERY).matches;
  return query || root.dataset.systemContrast === 'more';
}

export function applyContrast(): void {
  const root = document.documentElement;
  if (wantsMoreContrast()) root.dataset.contrast = 'more';
  else delete root.dataset.contrast;
}

/** Applies the contrast now and at every change of either source; returns the undo. */
export function followContrast(): () => void {
  applyContrast();
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(MORE_CONTRAST_QUERY) : null;
  query?.addEventListener?.('change', applyContrast);
  window.addEventListener(SYSTEM_CONTRAST_EVENT, applyContrast);
  return () => {
    query?.removeEventListener?.('change', applyContrast);
    window.removeEventListener(SYSTEM_CONTRAST_EVENT, applyContrast);
  };
}
