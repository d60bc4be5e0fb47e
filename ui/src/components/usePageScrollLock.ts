import { useEffect } from 'react';

/** While `locked`, the page behind an overlay does not scroll; what was set before comes back. */
export function usePageScrollLock(locked: boolean): void {
  useEffect(() => {
    if (!locked) return;
    const root = document.documentElement;
    const body = document.body;
    const before = [root.style.overflow, body.style.overflow];
    root.style.overflow = 'hidden';
    body.style.overflow = 'hidden';
    return () => {
      root.style.overflow = before[0];
      body.style.overflow = before[1];
    };
  }, [locked]);
}
