'use strict';
// The live log WebSocket: a backlog on connect, then one message per line. A client that does not
// read is not allowed to grow the manager's memory: past a buffer limit its lines are skipped, and
// once it has caught up it is told how many.
const MAX_BUFFERED_BYTES = 1024 * 1024;

function attachLiveClient(ws, log, { maxBuffered = MAX_BUFFERED_BYTES } = {}) {
  let skipped = 0;
  const send = (obj) => ws.send(JSON.stringify(obj));
  send({ type: 'backlog', lines: log.backlog() });
  const unsubscribe = log.onLine((line) => {
    if (ws.readyState !== 1) return;
    if (ws.bufferedAmount > maxBuffered) {
      skipped++;
      return;
    }
    if (skipped > 0) {
      send({ type: 'line', line: `[manager] ${skipped} log lines skipped: the console was not reading` });
      skipped = 0;
    }
    send({ type: 'line', line });
  });
  ws.on('close', unsubscribe);
  ws.on('error', unsubscribe);
  return unsubscribe;
}

module.exports = { attachLiveClient, MAX_BUFFERED_BYTES };
