import { useCallback, useEffect, useState } from 'react';
import { LOG_STREAM_URL } from '../agent/client';
import { logStreamKey } from '../agent/serviceKey';
import { LogBuffer } from './logBuffer';
import { receiveLog } from './receiveLog';
import { ShownLines } from './shownLines';
import { clipboardText, copyText } from '../clipboard';
import { announce } from '../components/Announcer';

export { RECONNECT_DELAY_MS } from './logStream';

/**
 * The live log stream and the console's state. Messages update the buffer as they arrive (in
 * batches when a worker receives them); the shown lines (`logLines`) live in an external store
 * that the log view alone watches, so the stream never re-renders the rest of the screen.
 */
export function useLogConsole(url: string = LOG_STREAM_URL) {
  const [buffer] = useState(() => new LogBuffer());
  const [logLines] = useState(() => new ShownLines(buffer));
  const [logPaused, setLogPaused] = useState(false);
  const [logWindowOpen, setLogWindowOpen] = useState(false);
  const [logFollow, setLogFollow] = useState(true);

  useEffect(() => {
    const stop = receiveLog(
      url,
      (messages) => {
        let shownChanged = false;
        for (const message of messages) shownChanged = buffer.apply(message) || shownChanged;
        if (shownChanged) logLines.changedSoon();
      },
      logStreamKey,
    );
    return () => {
      stop();
      logLines.dispose();
    };
  }, [url, buffer, logLines]);

  const toggleLogPaused = useCallback(() => {
    const paused = !buffer.paused;
    buffer.setPaused(paused);
    setLogPaused(paused);
    if (!paused) logLines.changedNow();
    announce(paused ? `日志已暂停，显示 ${logLines.drawn().length} 行` : '日志已继续');
  }, [buffer, logLines]);

  const clearLog = useCallback(() => {
    buffer.clear();
    logLines.changedNow();
    announce('日志已清空');
  }, [buffer, logLines]);

  /** Exactly the text "复制" puts on the clipboard: the shown lines, whole, NULs made safe. */
  const copiedLogText = useCallback(() => clipboardText(logLines.drawn().join('\n')), [logLines]);

  const copyLog = useCallback(() => {
    copyText(copiedLogText());
    announce(`已复制 ${logLines.drawn().length} 行日志`);
  }, [logLines, copiedLogText]);

  return {
    logLines,
    logPaused,
    logWindowOpen,
    logFollow,
    setLogFollow,
    openLogWindow: useCallback(() => setLogWindowOpen(true), []),
    closeLogWindow: useCallback(() => setLogWindowOpen(false), []),
    toggleLogPaused,
    clearLog,
    copyLog,
    copiedLogText,
  };
}
