import { useCallback, useLayoutEffect, useRef, useState } from 'react';

type Finder = () => HTMLElement | null | undefined;

/** The focus is nowhere: its element went away or was disabled (the document holds it then). */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

/**
 * Moves the focus after the next render, once the controls that now make sense exist (a button
 * pressed while it was disabled or removed leaves the focus nowhere). Each finder is tried in
 * turn, and only while the focus is nowhere: a user who has moved on keeps their place.
 */
export function useFocusAfterRender(): (...finders: Finder[]) => void {
  const pending = useRef<Finder[] | null>(null);
  const [request, setRequest] = useState(0);
  useLayoutEffect(() => {
    const finders = pending.current;
    pending.current = null;
    if (!finders || !focusLost()) return;
    for (const find of finders) {
      const target = find();
      if (target && !target.matches(':disabled')) {
        target.focus();
        return;
      }
    }
  }, [request]);
  return useCallback((...finders: Finder[]) => {
    pending.current = finders;
    setRequest((count) => count + 1);
  }, []);
}
