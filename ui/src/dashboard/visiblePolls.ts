// The Dashboard's polls run while the page can be seen. Hidden (the window closed to the tray),
// they pause: nobody sees the data, and each poll costs wake-ups across the web view's processes.
// Shown again, every poll runs at once and then keeps its schedule from there. Replies already on
// their way are still taken in.

export interface Poll {
  run(): void;
  everyMs: number;
}

/** Starts the polls (at once when the page is visible); returns the function that ends them. */
export function runPollsWhileVisible(polls: Poll[], page: Document = document): () => void {
  let timers: ReturnType<typeof setInterval>[] = [];

  const start = () => {
    for (const poll of polls) {
      poll.run();
      timers.push(setInterval(poll.run, poll.everyMs));
    }
  };
  const pause = () => {
    timers.forEach(clearInterval);
    timers = [];
  };
  const follow = () => {
    if (page.visibilityState === 'hidden') pause();
    else if (timers.length === 0) start();
  };

  page.addEventListener('visibilitychange', follow);
  follow();
  return () => {
    page.removeEventListener('visibilitychange', follow);
    pause();
  };
}
