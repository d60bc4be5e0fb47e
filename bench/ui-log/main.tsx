// The bench page for the browser: the interface's log console on a stream given by `ws`.
//   mode=framed  the console open from the start (the interface's drawing)
//   mode=closed  the console receiving with its window closed; a button opens it
//   mode=bare    the floor: the messages received and parsed, only the newest line drawn
// The naive redraw-per-line console is injected by the runner (page-probes.cjs), as in the
// application's web view. The service's key comes through the bridge, as in the interface (in the
// browser the runner stands in for the console).
import { useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { serviceKey } from '../../ui/src/agent/serviceKey';
import { LogWindow } from '../../ui/src/log/LogWindow';
import { logProtocols } from '../../ui/src/log/logStream';
import { useLogConsole } from '../../ui/src/log/useLogConsole';
import '../../ui/src/styles/base.css';

const params = new URLSearchParams(location.search);
const url = params.get('ws')!;
const mode = params.get('mode') ?? 'framed';

function Console({ startOpen }: { startOpen: boolean }) {
  const log = useLogConsole(url);
  const [open, setOpen] = useState(startOpen);
  if (!open) {
    return (
      <button type="button" title="查看原始日志" onClick={() => setOpen(true)}>
        open
      </button>
    );
  }
  return (
    <LogWindow
      deviceName="bench"
      lines={log.logLines}
      paused={log.logPaused}
      follow={log.logFollow}
      onFollowChange={log.setLogFollow}
      onTogglePause={log.toggleLogPaused}
      onClear={log.clearLog}
      onCopy={log.copyLog}
      onClose={() => setOpen(false)}
    />
  );
}

function Bare() {
  const view = useRef<HTMLPreElement>(null);
  useEffect(() => {
    let socket: WebSocket | undefined;
    let gone = false;
    void serviceKey().then((key) => {
      if (gone || !key) return;
      socket = new WebSocket(url, logProtocols(key));
      socket.onmessage = (event) => {
        const value = JSON.parse(String(event.data));
        if (view.current) view.current.textContent = value.line;
      };
    });
    return () => {
      gone = true;
      socket?.close();
    };
  }, []);
  return (
    <section className="log-window">
      <pre className="log-view" ref={view} />
    </section>
  );
}

const root = createRoot(document.getElementById('root')!);
if (mode === 'bare') root.render(<Bare />);
else if (mode !== 'naive') root.render(<Console startOpen={mode === 'framed'} />);
