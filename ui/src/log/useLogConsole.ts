import { useCallback, useEffect, useState } from 'react';
import { LOG_STREAM_URL, failureText } from '../agent/client';
import { logStreamKey } from '../agent/serviceKey';
import { LogBuffer } from './logBuffer';
import { receiveLog } from './receiveLog';
import { ShownLines } from './shownLines';
import { clipboardText, copyText } from '../clipboard';
import { announce } from '../components/Announcer';

export { RECONNECT_DELAY_MS } from './logStream';

const two = (n: number) => String(n).padStart(2, '0');

/** "brindlewood-console-log-20270104-153905.txt", by the computer's own clock. */
export function logFileName(at: Date): string {
  const day = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `brindlewood-console-log-${day}-${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}.txt`;
}

/**
 * The live log stream and the console's state. Messages update the buffer as they arrive (in
 * batches when a worker receives them); the shown lines (`logLines`) live in an external store
 * that the log view alone watches, so the stream never re-renders the rest of the screen.
 */
export function useLogConsole(url: string = LOG_STREAM_URL) {
  const [buffer] = useState(() => new LogBuffer());
  const [logLines] = useState(() => new ShownLines(buffer));
  const [logPaused, setLogPaused] = useState(false);
  const [logSaveError, setLogSaveError] = useState('');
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

  /**
   * "保存日志…": the same text as "复制", to a file the user chooses in the desktop's save dialog.
   * A cancelled dialog says nothing; a failed write is shown until the next try.
   */
  const saveLog = useCallback(async () => {
    const count = logLines.drawn().length;
    const text = copiedLogText();
    setLogSaveError('');
    try {
      const { saveTextFile } = await import('../bridge/commands');
      const saved = await saveTextFile(text, logFileName(new Date()), '保存日志');
      if (saved) announce(`已保存 ${count} 行日志`);
    } catch (failure) {
      setLogSaveError('保存日志失败：' + failureText(failure, '未知错误'));
    }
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
    saveLog,
    logSaveError,
  };
}
