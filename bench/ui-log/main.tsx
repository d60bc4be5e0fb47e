// The log console under load, in two builds: the interface's own (lines coalesced per animation
// frame) and a naive one that redraws and scrolls for every line; plus a bare page that only
// receives the messages, for the cost of the stream itself.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { LogWindow } from '../../ui/src/log/LogWindow';
import { useLogConsole } from '../../ui/src/log/useLogConsole';
import '../../ui/src/styles/base.css';

const params = new URLSearchParams(location.search);
const url = params.get('ws')!;
const mode = params.get('mode');

function Framed() {
  const log = useLogConsole(url);
  return (
    <LogWindow
      deviceName="bench"
      lines={log.logLines}
      linesEnd={log.logLinesEnd}
      paused={log.logPaused}
      follow={log.logFollow}
      onFollowChange={log.setLogFollow}
      onTogglePause={log.toggleLogPaused}
      onClear={log.clearLog}
      onCopy={log.copyLog}
      onClose={() => {}}
    />
  );
}

/** Every message becomes a new state that is drawn as one text block and scrolled before the next. */
function Naive() {
  const [lines, setLines] = useState<string[]>([]);
  const view = useRef<HTMLPreElement>(null);
  useEffect(() => {
    const socket = new WebSocket(url);
    socket.onmessage = (event) => {
      const text = String(event.data);
      let line = text;
      try {
        const value = JSON.parse(text);
        if (value?.type === 'line' && typeof value.line === 'string') line = value.line;
      } catch {
        // a raw line
      }
      flushSync(() => setLines((current) => [...current.slice(-1999), line]));
    };
    return () => socket.close();
  }, []);
  useLayoutEffect(() => {
    if (view.current) view.current.scrollTop = view.current.scrollHeight;
  }, [lines]);
  return (
    <section className="log-window">
      <pre className="log-view" ref={view}>
        {lines.length ? lines.join('\n') : '等待日志…'}
      </pre>
    </section>
  );
}

/** The floor: the same messages received and parsed, only the newest line drawn. */
function Bare() {
  const view = useRef<HTMLPreElement>(null);
  useEffect(() => {
    const socket = new WebSocket(url);
    socket.onmessage = (event) => {
      const value = JSON.parse(String(event.data));
      if (view.current) view.current.textContent = value.line;
    };
    return () => socket.close();
  }, []);
  return (
    <section className="log-window">
      <pre className="log-view" ref={view} />
    </section>
  );
}

// Frame and long-task counters read by the runner.
const stats = { frames: 0, longestTask: 0, longTasks: 0, longestFrameGap: 0 };
(window as unknown as { benchStats: typeof stats }).benchStats = stats;
let last = performance.now();
const tick = (now: number) => {
  stats.frames += 1;
  stats.longestFrameGap = Math.max(stats.longestFrameGap, now - last);
  last = now;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    stats.longTasks += 1;
    stats.longestTask = Math.max(stats.longestTask, entry.duration);
  }
}).observe({ type: 'longtask', buffered: true });

const builds = { framed: Framed, naive: Naive, bare: Bare };
const Build = builds[(mode ?? 'framed') as keyof typeof builds] ?? Framed;
createRoot(document.getElementById('root')!).render(<Build />);
