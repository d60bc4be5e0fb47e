'use strict';
// The manager: run by the console as `bwc-node --input-type=commonjs` with this program on standard
// input. It serves the local service, supervises the Agent and keeps the log. It finds the Agent and
// the tool-server module through BWC_AGENT_ENTRY, BWC_AGENT_DIR and BWC_HOSTWRIGHT_ENTRY.
const fs = require('node:fs');
const os = require('node:os');
const { dataPaths } = require('../common/paths');
const { agentFolderProblem } = require('./agent-folder');
const { createLog, timestamp } = require('./log');
const { openConfig, removeStaleTemporaries } = require('./config');
const { createSupervisor } = require('./supervisor');
const { bundleVersion } = require('./bundle-version');
const { createRegistry } = require('./extensions');
const { recoverInterruptedInstalls } = require('./packages');
const { requestDeviceToken } = require('./pairing');
const { revealFile } = require('./reveal');
const { createService } = require('./service');
const { newServiceKey, writeServiceKey } = require('./service-key');

const DEFAULT_PORT = 43120;

// The statuses with which the manager ends when it cannot serve; the console shows each cause and
// does not start it again (any other end it takes for a crash, and restarts).
const EXIT_PORT_IN_USE = 3;
const KEY_WRITE_EXITS = { ENOSPC: 5, EDQUOT: 5, EROFS: 6, EACCES: 7, EPERM: 7 };
const EXIT_KEY_NOT_WRITTEN = 4;
// Shown by the console as "the Agent's folder is unsafe", with its own check's reason.
const EXIT_UNSAFE_FOLDER = 8;

const keyWriteExit = (err) => KEY_WRITE_EXITS[err && err.code] || EXIT_KEY_NOT_WRITTEN;
const MAX_ACTIVITIES = 50;
const PASSED_TO_AGENT = ['HOME', 'PATH', 'TMPDIR', 'USER', 'LOGNAME', 'SHELL', 'LANG', 'LC_ALL'];

function listenPort(env) {
  const n = Number(env.BWC_AGENT_PORT);
  return Number.isInteger(n) && n > 0 && n < 65536 ? n : DEFAULT_PORT;
}

// Every address held here has passed normaliseServerUrl (at load, at pairing, when set).
const hostOf = (serverUrl) => new URL(serverUrl).host;

function agentEnvironment(env) {
  const out = {};
  for (const k of PASSED_TO_AGENT) if (env[k] !== undefined) out[k] = env[k];
  for (const k of ['BWC_AGENT_DIR', 'BWC_HOSTWRIGHT_ENTRY']) if (env[k]) out[k] = env[k];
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

async function main(env = process.env) {
  const paths = dataPaths(env);
  try {
    fs.mkdirSync(paths.home, { recursive: true, mode: 0o700 });
  } catch {
    /* the log below says why the files cannot be written */
  }
  // Before anything is written into it: not even the log goes into a folder someone else controls.
  const unsafe = agentFolderProblem(paths.home);
  if (unsafe) {
    process.stderr.write(`the Agent's folder is refused: ${unsafe}\n`);
    process.exit(EXIT_UNSAFE_FOLDER);
  }
  const log = createLog({ dir: paths.logs });
  // Installed first: nothing may end the manager but a stop request. The console would start a
  // crashed one again, but the Agent and its link would go down with it. Whatever escapes a handler
  // or a timer is logged and the manager goes on.
  process.on('uncaughtException', (err) => log.error(`unexpected error: ${err.stack || err}`));
  process.on('unhandledRejection', (err) => log.error(`unhandled rejection: ${(err && err.stack) || err}`));
  const port = listenPort(env);
  log.info(`manager starting (pid ${process.pid}, node ${process.version})`);
  const version = bundleVersion(env);

  let connected = false;
  const activities = [];
  const activity = (text) => {
    activities.unshift({ time: timestamp().slice(11, 19), text: String(text).slice(0, 300) });
    activities.length = Math.min(activities.length, MAX_ACTIVITIES);
  };

  const configStore = openConfig(paths.config, log);
  if (configStore.notice) activity(configStore.notice);
  const config = () => configStore.current;

  const registry = createRegistry({ dir: paths.extensions, stateFile: paths.extensionState, log, activity });

  const agentConfig = () => ({
    type: 'config',
    deviceId: config().deviceId,
    deviceName: os.hostname(),
    serverUrl: config().serverUrl,
    token: config().token,
  });

  const setConnected = (value) => {
    if (value === connected) return;
    connected = value;
    activity(value ? '已连接到服务器' : '与服务器的连接已断开');
  };

  const agentEntry = env.BWC_AGENT_ENTRY;
  // Asked before every Agent start: a newer installed version is never mixed with this manager.
  const agentStartRefusal = () => {
    const refusal = version.startRefusal();
    if (refusal) {
      log.warn(`Agent not started: the installed version is no longer ${version.running}`);
      activity(refusal);
    }
    return refusal;
  };
  const supervisor = createSupervisor({
    execPath: process.execPath,
    entry: agentEntry,
    env: agentEnvironment(env),
    cwd: paths.home,
    log,
    refuseStart: agentStartRefusal,
    onMessage(msg, send) {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'ready') {
        send(agentConfig());
        send({ type: 'extensions', list: registry.runnable(), reload: false });
      } else if (msg.type === 'link') {
        setConnected(msg.connected === true);
      } else if (msg.type === 'activity' && typeof msg.text === 'string') {
        activity(msg.text);
      } else if (msg.type === 'extension-issues' && Array.isArray(msg.issues)) {
        registry.setAgentIssues(msg.issues);
      }
    },
    onExit() {
      setConnected(false);
      registry.setAgentIssues([]);
    },
    onStartFailed(reason) {
      activity(`Agent 无法启动：${reason}`);
    },
  });
  registry.onChange(() => supervisor.send({ type: 'extensions', list: registry.runnable(), reload: false }));

  const app = {
    port,
    log,
    serviceKey: newServiceKey(),
    paths,
    registry,
    supervisor,
    activity,
    agentAvailable: !!agentEntry,
    agentStartRefusal,
    async reveal(file) {
      if (file === paths.config && !fs.existsSync(file)) configStore.update({}); // removed by hand
      // The opener may fail after it started (no application for the file): the activities say so.
      await revealFile(file, {
        onFailure(reason) {
          log.warn(`the desktop opener failed: ${reason}`);
          activity(`无法打开配置文件：${reason}`);
        },
      });
    },
    status() {
      const { serverUrl, token, deviceId } = config();
      return {
        connected: supervisor.running && connected,
        paired: !!token,
        agentRunning: supervisor.running,
        device: { name: os.hostname(), id: deviceId, server: serverUrl ? hostOf(serverUrl) : '未配置', serverUrl },
        activities: activities.slice(),
      };
    },
    async pair(serverUrl, code) {
      configStore.assertCanSave('配对结果'); // before the server spends the code
      log.info(`pairing with ${serverUrl}`);
      let token;
      try {
        token = await requestDeviceToken({ serverUrl, code, deviceId: config().deviceId });
      } catch (err) {
        log.warn(`pairing with ${serverUrl} failed: ${err.message}`);
        throw err;
      }
      try {
        configStore.update({ serverUrl, token, pairedAt: new Date().toISOString() }, '配对结果');
      } catch (err) {
        log.error(`paired with ${serverUrl}, but the configuration cannot be saved: ${err.message}`);
        throw err;
      }
      setConnected(false);
      log.info(`paired with ${serverUrl}; configuration saved`);
      activity(`设备已与服务器 ${hostOf(serverUrl)} 配对`);
      if (supervisor.running) supervisor.send(agentConfig());
      else if (agentEntry) supervisor.start().catch(() => {}); // the activities say why
    },
    setServerUrl(serverUrl) {
      configStore.update({ serverUrl }, '服务器地址');
      log.info(`server address set to ${serverUrl}`);
      activity(`服务器地址已改为 ${hostOf(serverUrl)}`);
      setConnected(false);
      supervisor.send(agentConfig());
    },
    reloadExtensions() {
      registry.scan();
      supervisor.send({ type: 'extensions', list: registry.runnable(), reload: true });
      log.info('extensions reloaded');
    },
  };

  const service = createService(app);
  const { server } = service;
  try {
    await service.listen();
  } catch (err) {
    if (err.code === 'EADDRINUSE') {
      log.error(`port 127.0.0.1:${port} is already in use (is another manager running?); exiting`);
    } else {
      log.error(`cannot listen on 127.0.0.1:${port}: ${err.message}; exiting`);
    }
    log.close();
    process.exit(EXIT_PORT_IN_USE);
  }
  // Written in the same turn as the listen completes, so before the first request is read; and
  // only by the manager that holds the port: one started by mistake must not replace the key of
  // the one serving.
  try {
    writeServiceKey(paths.home, app.serviceKey);
  } catch (err) {
    log.error(`cannot write the local service key: ${err.message}; exiting`);
    await service.close();
    log.close();
    process.exit(keyWriteExit(err));
  }
  log.info(`local service listening on http://127.0.0.1:${port}`);
  server.on('error', (err) => log.error(`local service: ${err.message}`));
  // Clean-ups of interrupted work run only here, once this manager holds the port: a second
  // manager that starts by mistake must not remove files of a write or an install in progress.
  // Restoring a set-aside version happens at once; removing leftover trees may take a while and
  // goes on while the service answers (new installs use new names; scans skip hidden folders).
  removeStaleTemporaries(paths.home, log);
  recoverInterruptedInstalls(paths.extensions, log);
  if (!agentEntry) log.error('BWC_AGENT_ENTRY is not set: the Agent cannot be started');
  attempt(log, 'watching the extensions', () => registry.start());
  activity('Agent 管理器已启动');
  if (config().token && agentEntry) supervisor.start().catch(() => {}); // the activities say why
  else if (!config().token) log.info('device not paired yet: the Agent starts after pairing');

  let ending = false;
  const shutdown = async (signal, exitCode = 0) => {
    if (ending) return;
    ending = true;
    log.info(`${signal} received: stopping the Agent, then the manager`);
    registry.stop();
    await supervisor.stop();
    await service.close();
    log.info('manager stopped');
    log.close();
    process.exit(exitCode);
  };
  process.on('SIGTERM', () => shutdown('SIGTERM'));
  process.on('SIGINT', () => shutdown('SIGINT'));
  process.on('SIGHUP', () => {});
}

module.exports = { main, agentEnvironment, keyWriteExit };
