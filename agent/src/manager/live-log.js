'use strict';
// The live log WebSocket: a backlog on connect, then one message per line. A client that does not
// read is not allowed to grow the manager's memory: the backlog and the lines waiting for a client
// count against one limit; past it lines are left out and the client is told how many. The number
// of clients is bounded too: a new one closes the oldest beyond the limit.
const MAX_BUFFERED_BYTES = 1024 * 1024;
const MAX_CLIENTS = 8;
const CLOSE_GRACE_MS = 1000;

const skippedNote = (n) => `[manager] ${n} log lines skipped: the console was not reading`;
const leftOutNote = (n) => `[manager] ${n} older log lines left out of the backlog (over the 1 MiB limit per console)`;

// The newest lines whose JSON encoding fits in `budget` bytes, oldest first, and how many were left
// out. The note about left-out lines is kept within the budget as well.
function fitBacklog(lines, budget) {
  const overhead = Buffer.byteLength('{"type":"backlog","lines":[]}') + 128; // the note and commas
  let used = overhead;
  let first = lines.length;
  while (first > 0) {
    const cost = Buffer.byteLength(JSON.stringify(lines[first - 1])) + 1;
    if (used + cost > budget) break;
    used += cost;
    first--;
  }
  const kept = lines.slice(first);
  return first > 0 ? { lines: [leftOutNote(first), ...kept], leftOut: first } : { lines: kept, leftOut: 0 };
}

function createLiveLog(log, { maxBuffered = MAX_BUFFERED_BYTES, maxClients = MAX_CLIENTS } = {}) {
  const clients = []; // oldest first

  const closeOldest = () => {
    while (clients.length > maxClients) {
      const { ws, detach } = clients.shift();
      detach();
      log.warn(`more than ${maxClients} live log clients: closing the oldest`);
      ws.close(1008, 'too many live log clients');
      const terminate = setTimeout(() => ws.terminate(), CLOSE_GRACE_MS);
      if (terminate.unref) terminate.unref();
    }
  };

  const attach = (ws) => {
    let skipped = 0;
    const send = (obj) => ws.send(JSON.stringify(obj));
    send({ type: 'backlog', lines: fitBacklog(log.backlog(), maxBuffered).lines });
    const unsubscribe = log.onLine((line) => {
      if (ws.readyState !== 1) return;
      if (ws.bufferedAmount > maxBuffered) {
        skipped++;
        return;
      }
      if (skipped > 0) {
        send({ type: 'line', line: skippedNote(skipped) });
        skipped = 0;
      }
      send({ type: 'line', line });
    });
    const detach = () => {
      unsubscribe();
      const i = clients.findIndex((c) => c.ws === ws);
      if (i !== -1) clients.splice(i, 1);
    };
    ws.on('close', detach);
    ws.on('error', detach);
    clients.push({ ws, detach });
    closeOldest();
    return detach;
  };

  return { attach, get clientCount() { return clients.length; } };
}

module.exports = { createLiveLog, fitBacklog, MAX_BUFFERED_BYTES, MAX_CLIENTS };
