import { useEffect, useState } from 'react';

const secondsLeft = (at: number) => Math.max(0, Math.ceil((at - Date.now()) / 1000));

/**
 * Whole seconds until `at` (epoch ms), counted down once a second while the page is shown; a
 * hidden page keeps no timer, and the count is taken afresh when it is shown again.
 */
export function useSecondsUntil(at: number): number {
  const [seconds, setSeconds] = useState(() => secondsLeft(at));
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const tick = () => setSeconds(secondsLeft(at));
    const follow = () => {
      clearInterval(timer);
      timer = undefined;
      tick();
      if (document.visibilityState !== 'hidden' && secondsLeft(at) > 0) {
        timer = setInterval(() => {
          tick();
          if (secondsLeft(at) === 0) clearInterval(timer);
        }, 1000);
      }
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', follow);
    };
  }, [at]);
  return seconds;
}
