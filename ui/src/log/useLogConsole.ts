import { useCallback, useEffect, useRef, useState } from 'react';
import { LOG_STREAM_URL } from '../agent/client';
import { LogBuffer } from './logBuffer';
import { copyText } from '../clipboard';

export const RECONNECT_DELAY_MS = 1000;

/**
 * The live log stream and the console's state. Messages update the buffer as they arrive; the
 * shown lines are published at most once per animation frame, however many lines came meanwhile.
 */
export function useLogConsole(url: string = LOG_STREAM_URL) {
  const buffer = useRef(new LogBuffer()).current;
  // The shown lines with the number after the newest one, published together.
  const [shown, setShown] = useState<{ lines: string[]; end: number }>({ lines: [], end: 0 });
  const logLines = shown.lines;
  const [logPaused, setLogPaused] = useState(false);
  const [logWindowOpen, setLogWindowOpen] = useState(false);
  const [logFollow, setLogFollow] = useState(true);
  const frame = useRef(0);

  const publishNow = useCallback(() => {
    if (frame.current) cancelAnimationFrame(frame.current);
    frame.current = 0;
    setShown({ lines: buffer.lines(), end: buffer.end() });
  }, [buffer]);

  const publishNextFrame = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      setShown({ lines: buffer.lines(), end: buffer.end() });
    });
  }, [buffer]);

  useEffect(() => {
    let disposed = false;
    let socket: WebSocket | null = null;
    let retry: ReturnType<typeof setTimeout> | undefined;

    const reconnectLater = () => {
      if (!disposed) retry = setTimeout(connect, RECONNECT_DELAY_MS);
    };
    function connect() {
      retry = undefined;
      try {
        socket = new WebSocket(url);
      } catch {
        reconnectLater();
        return;
      }
      socket.onmessage = (event) => {
        const shownBefore = !buffer.paused;
        buffer.receive(typeof event.data === 'string' ? event.data : String(event.data));
        // While paused only a backlog changes what is shown.
        if (shownBefore || !buffer.heldCount()) publishNextFrame();
      };
      socket.onerror = () => socket?.close();
      socket.onclose = reconnectLater;
    }
    connect();

    return () => {
      disposed = true;
      if (retry) clearTimeout(retry);
      if (socket) {
        socket.onclose = null;
        socket.onmessage = null;
        socket.close();
      }
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [url, buffer, publishNextFrame]);

  const toggleLogPaused = useCallback(() => {
    const paused = !buffer.paused;
    buffer.setPaused(paused);
    setLogPaused(paused);
    if (!paused) publishNow();
  }, [buffer, publishNow]);

  const clearLog = useCallback(() => {
    buffer.clear();
    publishNow();
  }, [buffer, publishNow]);

  const copyLog = useCallback(() => {
    copyText(logLines.join('\n'));
  }, [logLines]);

  return {
    logLines,
    logLinesEnd: shown.end,
    logPaused,
    logWindowOpen,
    logFollow,
    setLogFollow,
    openLogWindow: useCallback(() => setLogWindowOpen(true), []),
    closeLogWindow: useCallback(() => setLogWindowOpen(false), []),
    toggleLogPaused,
    clearLog,
    copyLog,
  };
}
