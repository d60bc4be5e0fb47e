import { useCallback, useEffect, useState } from 'react';

/** The page event by which the console's tray asks for the About view. */
export const SHOW_ABOUT_EVENT = 'bwc-show-about';

/** The About dialog's open state: opened from the title bar or by the tray's 关于. */
export function useAboutDialog() {
  const [aboutOpen, setAboutOpen] = useState(false);
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);
  useEffect(() => {
    window.addEventListener(SHOW_ABOUT_EVENT, openAbout);
    return () => window.removeEventListener(SHOW_ABOUT_EVENT, openAbout);
  }, [openAbout]);
  return { aboutOpen, openAbout, closeAbout };
}
