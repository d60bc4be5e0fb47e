'use strict';
// The live log WebSocket: a backlog on connect, then one message per line. A client that does not
// read is not allowed to grow the manager's memory: the backlog and the lines waiting for a client
// count against one limit; past it lines are left out and the client is told how many. The number
// of clients is bounded too: a new one closes the oldest beyond the limit. A new client costs the
// same whatever the log holds: the backlog is serialised once per change and the same bytes go to
// every client, and new connections are admitted up to a number per second (after a first burst:
// the console opens one and reconnects once a second while the service is away).
const MAX_BUFFERED_BYTES = 1024 * 1024;
const MAX_CLIENTS = 8;
const NEW_CLIENTS_PER_SECOND = 4;
const NEW_CLIENTS_BURST = 16;
const CLOSE_GRACE_MS = 1000;
// Notices about refused or closed clients: at most one per kind in this time, with a count.
const NOTICE_INTERVAL_MS = 10000;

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

function createLiveLog(
  log,
  {
    maxBuffered = MAX_BUFFERED_BYTES,
    maxClients = MAX_CLIENTS,
    newPerSecond = NEW_CLIENTS_PER_SECOND,
    newBurst = NEW_CLIENTS_BURST,
    now = Date.now,
  } = {},
) {
  const clients = []; // oldest first
  let backlogMessage = null; // the serialised backlog, until the next line
  log.onLine(() => {
    backlogMessage = null;
  });
  const backlog = () => {
    if (!backlogMessage) {
      const { lines } = fitBacklog(log.backlog(), maxBuffered);
      backlogMessage = Buffer.from(JSON.stringify({ type: 'backlog', lines }));
    }
    return backlogMessage;
  };

  // A line in the log is a change of the backlog: repeated notices are counted and logged together.
  const notices = new Map(); // kind -> { at, count }
  const notice = (kind, text) => {
    const n = notices.get(kind) || { at: -Infinity, count: 0 };
    n.count++;
    if (now() - n.at >= NOTICE_INTERVAL_MS) {
      log.warn(text(n.count));
      n.at = now();
      n.count = 0;
    }
    notices.set(kind, n);
  };

  // A bucket of admissions: full at start, refilled at `newPerSecond`.
  let tokens = newBurst;
  let filledAt = now();
  // Whether a new connection may be opened now; refusals are cheap and logged only now and then.
  const admit = () => {
    const t = now();
    tokens = Math.min(newBurst, tokens + ((t - filledAt) / 1000) * newPerSecond);
    filledAt = t;
    if (tokens >= 1) {
      tokens--;
      return true;
    }
    notice('refused', (n) => `live log: more than ${newPerSecond} new connections a second; ${n} refused`);
    return false;
  };

  const closeOldest = () => {
    while (clients.length > maxClients) {
      const { ws, detach } = clients.shift();
      detach();
      notice('closed', (n) => `more than ${maxClients} live log clients: closing the oldest (${n} closed)`);
      ws.close(1008, 'too many live log clients');
      const terminate = setTimeout(() => ws.terminate(), CLOSE_GRACE_MS);
      if (terminate.unref) terminate.unref();
    }
  };

  const attach = (ws) => {
    let skipped = 0;
    const send = (obj) => ws.send(JSON.stringify(obj));
    ws.send(backlog(), { binary: false });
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

  return {
    admit,
    attach,
    get clientCount() {
      return clients.length;
    },
  };
}

module.exports = { createLiveLog, fitBacklog, MAX_BUFFERED_BYTES, MAX_CLIENTS, NEW_CLIENTS_BURST };
