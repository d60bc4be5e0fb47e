'use strict';
// Keeps connections without the key from starving the local service. Every account on the machine
// can connect to 127.0.0.1, and an idle connection costs the manager a descriptor, which it also
// needs to start the Agent and to write its files. So a connection counts as keyless from its
// accept until a request on it carries the key (the key is in the first request's headers): it is
// closed when no keyed request has come within a short deadline, and when more keyless
// connections are open than the bound, the oldest are closed first. A keyed connection leaves the
// count and lives by the server's own keep-alive rules.

// The console sends its key with the first request, right after the connection is made.
const KEYLESS_DEADLINE_MS = 2000;
// Far below the descriptors a process has (1,024 at the least), and far above what one console
// opens at a time.
const MAX_KEYLESS_CONNECTIONS = 256;

function createConnectionGuard({ deadlineMs = KEYLESS_DEADLINE_MS, maxKeyless = MAX_KEYLESS_CONNECTIONS } = {}) {
  // Sockets in the order they were accepted, each with its deadline's timer.
  const keyless = new Map();
  // A socket accepted in this turn of the event loop has not been read yet: its request may carry
  // the key. It may be closed for the bound only once the next turn's poll phase has read and
  // parsed its first bytes: accepted in one turn, read in the next, closable after that.
  let accepted = [];
  let reading = [];
  const closable = new Set();
  let turnScheduled = false;

  const forget = (socket) => {
    const timer = keyless.get(socket);
    if (timer === undefined) return false;
    clearTimeout(timer);
    keyless.delete(socket);
    closable.delete(socket);
    return true;
  };

  const closeOverBound = () => {
    for (const socket of keyless.keys()) {
      if (keyless.size <= maxKeyless) break;
      if (!closable.has(socket)) continue;
      forget(socket);
      socket.destroy();
    }
  };

  const endOfTurn = () => {
    turnScheduled = false;
    for (const socket of reading) if (keyless.has(socket)) closable.add(socket);
    reading = accepted;
    accepted = [];
    closeOverBound();
    if (reading.length) scheduleEndOfTurn();
  };
  const scheduleEndOfTurn = () => {
    if (turnScheduled) return;
    turnScheduled = true;
    setImmediate(endOfTurn);
  };

  return {
    // A new connection: keyless until `keyed(socket)`.
    admit(socket) {
      const timer = setTimeout(() => {
        if (forget(socket)) socket.destroy();
      }, deadlineMs);
      timer.unref();
      keyless.set(socket, timer);
      socket.once('close', () => forget(socket));
      accepted.push(socket);
      scheduleEndOfTurn();
    },
    // A request on this connection carried the key.
    keyed(socket) {
      forget(socket);
    },
    get keylessCount() {
      return keyless.size;
    },
  };
}

module.exports = { createConnectionGuard, KEYLESS_DEADLINE_MS, MAX_KEYLESS_CONNECTIONS };
