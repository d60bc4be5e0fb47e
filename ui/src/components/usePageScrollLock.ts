import { useEffect } from 'react';

// Every overlay that holds the lock counts once. The page's own values are saved when the first
// holder takes the lock and put back when the last one lets go, in whatever order they close.
let holders = 0;
let saved: [string, string] = ['', ''];

function lockPageScroll(): void {
  const root = document.documentElement;
  const body = document.body;
  if (holders === 0) saved = [root.style.overflow, body.style.overflow];
  holders += 1;
  root.style.overflow = 'hidden';
  body.style.overflow = 'hidden';
}

function unlockPageScroll(): void {
  holders -= 1;
  if (holders > 0) return;
  holders = 0;
  document.documentElement.style.overflow = saved[0];
  document.body.style.overflow = saved[1];
}

/** While `locked`, the page behind an overlay does not scroll; what was set before comes back. */
export function usePageScrollLock(locked: boolean): void {
  useEffect(() => {
    if (!locked) return;
    lockPageScroll();
    return unlockPageScroll;
  }, [locked]);
}
