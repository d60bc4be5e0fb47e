'use strict';
// The manager: run by the console as `bwc-node --input-type=commonjs` with this program on standard
// input. It serves the local service, supervises the Agent and keeps the log. It finds the Agent and
// the tool-server module through BWC_AGENT_ENTRY, BWC_AGENT_DIR and BWC_HOSTWRIGHT_ENTRY.
const fs = require('node:fs');
const { dataPaths } = require('../common/paths');
const { agentFolderProblem } = require('./agent-folder');
const { createLog } = require('./log');
const { createActivityLog } = require('./activity-log');
const { openConfig, removeStaleTemporaries } = require('./config');
const { createSupervisor } = require('./supervisor');
const { bundleVersion } = require('./bundle-version');
const { createRegistry } = require('./extensions');
const { recoverInterruptedInstalls } = require('./packages');
const { createController } = require('./controller');
const { createService } = require('./service');
const { newServiceKey, writeServiceKey, writeServicePort } = require('./service-key');
const { heldByOtherAccountsOnly } = require('./port-holder');
const localService = require('../common/local-service');
const { openProxySettings } = require('./proxy-settings');
const { createProxyRoute } = require('./proxy-route');
const { trustSystemCertificates } = require('../common/system-ca');

const DEFAULT_PORT = localService.port;

// The statuses with which the manager ends when it cannot serve; the console shows each cause and
// does not start it again (any other end it takes for a crash, and restarts).
const EXIT = localService.exitStatus;
const KEY_WRITE_EXITS = { ENOSPC: EXIT.keyNoSpace, EDQUOT: EXIT.keyNoSpace, EROFS: EXIT.keyReadOnly, EACCES: EXIT.keyNoPermission, EPERM: EXIT.keyNoPermission };

const keyWriteExit = (err) => KEY_WRITE_EXITS[err && err.code] || EXIT.keyNotWritten;
const PASSED_TO_AGENT = ['HOME', 'PATH', 'TMPDIR', 'USER', 'LOGNAME', 'SHELL', 'LANG', 'LC_ALL'];

// Test switches of the extensions folder's watch: BWC_TEST_EXTENSION_WATCH=off sets none, as on a
// file system that reports no change; BWC_TEST_EXTENSION_RESCAN_SECONDS shortens the periodic read.
function extensionWatchOptions(env) {
  const options = { notify: env.BWC_TEST_EXTENSION_WATCH !== 'off' };
  const seconds = Number(env.BWC_TEST_EXTENSION_RESCAN_SECONDS);
  if (env.BWC_TEST_EXTENSION_RESCAN_SECONDS && seconds > 0) options.safetyRescanMs = seconds * 1000;
  return options;
}

// Test switch: BWC_TEST_CRASH_IN_REMOVAL=<step> ends the manager at once (SIGKILL) after that
// step of an extension's removal, as a crash there would.
function removalStep(env) {
  const crashAt = env.BWC_TEST_CRASH_IN_REMOVAL;
  return (step) => {
    if (step === crashAt) process.kill(process.pid, 'SIGKILL');
  };
}

function listenPort(env) {
  const n = Number(env.BWC_AGENT_PORT);
  return Number.isInteger(n) && n > 0 && n < 65536 ? n : DEFAULT_PORT;
}

function agentEnvironment(env, paths = dataPaths(env)) {
  const out = {};
  for (const k of PASSED_TO_AGENT) if (env[k] !== undefined) out[k] = env[k];
  for (const k of ['BWC_AGENT_DIR', 'BWC_HOSTWRIGHT_ENTRY']) if (env[k]) out[k] = env[k];
  out.BWC_EXTENSION_COPIES = paths.extensionCopies;
  return out;
}

// Runs one start-up step; a failure is logged with its reason and the manager goes on with what
// it has, so that the local service still answers.
function attempt(log, what, step, fallback) {
  try {
    return step();
  } catch (err) {
    log.error(`${what} failed: ${err.message}; going on without it`);
    return fallback;
  }
}

// Installed before anything else: a TERM or INT at any point ends the manager with status 0. The
// start-up first runs to its next step (it starts nothing more once a stop is asked), then what it
// started is stopped: the extensions folder's watch, the Agent, the local service, the log.
function handleStopRequests(parts) {
  let ending = false;
  let startUp = Promise.resolve();
  const stop = async (signal) => {
    if (ending) return;
    ending = true;
    await startUp.catch(() => {});
    const { log, registry, controller, service } = parts;
    log?.info(`${signal} received: stopping the Agent, then the manager`);
    registry?.stop();
    await controller?.supervisor.stop();
    controller?.saveHeldBeforeExit();
    await service?.close();
    log?.info('manager stopped');
    log?.close();
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGHUP', () => {});
  return {
    ending: () => ending,
    follow(promise) {
      startUp = promise;
      return promise;
    },
  };
}

// Ends the start-up with one of the statuses the console tells apart.
async function giveUp(parts, status) {
  if (parts.service) await parts.service.close();
  parts.log.close();
  process.exit(status);
}

async function main(env = process.env) {
  const parts = {}; // what has been started so far
  const stopRequests = handleStopRequests(parts);
  await stopRequests.follow(startUp(env, parts, stopRequests.ending));
}

// Before anything is written into it: not even the log goes into a folder someone else controls.
function refuseUnsafeFolder(home) {
  try {
    fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  } catch {
    /* the log says why the files cannot be written */
  }
  const unsafe = agentFolderProblem(home);
  if (unsafe) {
    process.stderr.write(`the Agent's folder is refused: ${unsafe}\n`);
    process.exit(EXIT.folderRefused);
  }
}

// Nothing may end the manager but a stop request. The console would start a crashed one again, but
// the Agent and its link would go down with it. Whatever escapes a handler or a timer is logged
// and the manager goes on.
function logWhatEscapes(log) {
  process.on('uncaughtException', (err) => log.error(`unexpected error: ${err.stack || err}`));
  process.on('unhandledRejection', (err) => log.error(`unhandled rejection: ${(err && err.stack) || err}`));
}

// The configuration, the extensions and the controller of the Agent, with the activities they tell.
function assemble(env, paths, log, parts) {
  const activities = createActivityLog();
  const activity = (text) => activities.add(text);
  const configStore = openConfig(paths.config, log);
  if (configStore.notice) activity(configStore.notice);
  const proxySettings = openProxySettings(paths.proxy, log);
  let controller = null;
  const proxyRoute = createProxyRoute({
    settings: proxySettings,
    log,
    onChange: () => controller?.proxyChanged(),
    fromConsole: !!env.BWC_CONSOLE_VERSION, // which only the console passes
  });
  const registry = (parts.registry = createRegistry({
    dir: paths.extensions,
    stateFile: paths.extensionState,
    log,
    activity,
    watch: extensionWatchOptions(env),
    removalStep: removalStep(env),
  }));
  controller = parts.controller = createController({
    configStore,
    registry,
    activities,
    log,
    version: bundleVersion(env),
    agentAvailable: !!env.BWC_AGENT_ENTRY,
    configFile: paths.config,
    superviseAgent: (handlers) =>
      createSupervisor({ execPath: process.execPath, entry: env.BWC_AGENT_ENTRY, env: agentEnvironment(env, paths), cwd: paths.home, log, ...handlers }),
    proxyRoute,
  });
  return { activity, registry, controller, proxySettings, proxyRoute };
}

// Listens on the port, or ends the manager when it cannot (the console names the holder). When
// other accounts alone hold it (another account's console runs), the system chooses a free port on
// 127.0.0.1 instead: the console learns it from the port file. Resolves with the port taken.
async function listenOrGiveUp(service, port, log, parts) {
  let taken;
  try {
    taken = await service.listen(port);
  } catch (err) {
    if (err.code === 'EADDRINUSE' && heldByOtherAccountsOnly(port)) {
      log.info(`port 127.0.0.1:${port} is held by another account; listening on a port of its own`);
      taken = await listenOnAnyPort(service, log, parts);
    } else {
      if (err.code === 'EADDRINUSE') {
        log.error(`port 127.0.0.1:${port} is already in use (is another manager running?); exiting`);
      } else {
        log.error(`cannot listen on 127.0.0.1:${port}: ${err.message}; exiting`);
      }
      await giveUp(parts, EXIT.portHeld);
    }
  }
  parts.service = service;
  return taken;
}

async function listenOnAnyPort(service, log, parts) {
  try {
    return await service.listen(0);
  } catch (err) {
    log.error(`cannot listen on 127.0.0.1: ${err.message}; exiting`);
    return giveUp(parts, EXIT.portHeld);
  }
}

// The start-up, in order; `ending()` tells that a stop was asked meanwhile.
async function startUp(env, parts, ending) {
  const paths = dataPaths(env);
  refuseUnsafeFolder(paths.home);
  const log = (parts.log = createLog({ dir: paths.logs }));
  logWhatEscapes(log);
  const port = listenPort(env);
  log.info(`manager starting (pid ${process.pid}, node ${process.version})`);
  log.info(`trusting ${trustSystemCertificates()} certificate authorities of the system besides the built-in ones`);
  const { activity, registry, controller, proxySettings, proxyRoute } = assemble(env, paths, log, parts);

  const serviceKey = newServiceKey();
  const service = createService({ port, log, serviceKey, controller, registry, activity, extensionsDir: paths.extensions, proxySettings, proxyRoute });
  const taken = await listenOrGiveUp(service, port, log, parts);
  if (ending()) return;
  // Written in the same turn as the listen completes, so before the first request is read; and
  // only by the manager that holds the port: one started by mistake must not replace the key of
  // the one serving. The port first: the console takes a new key as the sign that both are new.
  try {
    writeServicePort(paths.home, taken);
    writeServiceKey(paths.home, serviceKey);
  } catch (err) {
    log.error(`cannot write the local service key: ${err.message}; exiting`);
    return giveUp(parts, keyWriteExit(err));
  }
  log.info(`local service listening on http://127.0.0.1:${taken}`);
  service.server.on('error', (err) => log.error(`local service: ${err.message}`));
  // Clean-ups of interrupted work run only here, once this manager holds the port: a second
  // manager that starts by mistake must not remove files of a write or an install in progress.
  // Restoring a set-aside version happens at once; removing leftover trees may take a while and
  // goes on while the service answers (new installs use new names; scans skip hidden folders).
  removeStaleTemporaries(paths.home, log);
  recoverInterruptedInstalls(paths.extensions, log);
  registry.finishInterruptedRemovals();
  if (!env.BWC_AGENT_ENTRY) log.error('BWC_AGENT_ENTRY is not set: the Agent cannot be started');
  attempt(log, 'watching the extensions', () => registry.start());
  activity('Agent 管理器已启动');
  controller.startAgentIfPaired();
}

module.exports = { main, agentEnvironment, keyWriteExit };
