'use strict';
// Configuration changes that the server has already acted on (a token it issued for a spent code,
// a device it forgot) must not be lost to a full disk: a refused save is held in memory (the
// configuration store then reads as if saved, config.js) and written again every `retryMs` until
// the disk takes it, or until another save takes it along.
function createHeldSaves({ configStore, retryMs, log, onSaved }) {
  let retry = null;

  const saved = () => {
    if (!retry) return;
    clearInterval(retry);
    retry = null;
    log.info('the configuration held in memory is saved now');
    onSaved();
  };

  return {
    // Saves `changes`, or holds them; gives the save's error, or null.
    saveOrHold(changes, what) {
      const err = configStore.updateOrHold(changes, what);
      if (!err) {
        saved();
      } else if (!retry) {
        retry = setInterval(() => {
          if (configStore.saveHeld()) saved();
        }, retryMs);
        retry.unref();
      }
      return err;
    },
    // Another save succeeded: it wrote the held changes too.
    savedAlong: saved,
    // At the manager's end: one last try, as what is held goes with the process.
    saveBeforeExit() {
      if (!retry) return;
      if (configStore.saveHeld()) saved();
      else log.error(`the configuration held in memory cannot be saved (${configStore.heldCause}) and is lost with this manager`);
    },
  };
}

module.exports = { createHeldSaves };
