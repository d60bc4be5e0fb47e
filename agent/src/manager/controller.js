'use strict';
// What the manager does for the dashboard: the device's pairing and server address, the status, the
// control of the Agent (start, stop, restart, the configuration and extensions it is sent, what it
// reports back) and the configuration's reveal. Made from its parts: the configuration store
// (config.js), the extension registry (extensions.js), the activity log (activity-log.js) and the
// supervisor of the Agent's process (supervisor.js), which `superviseAgent` creates with the
// controller's handlers of the Agent's messages. Errors carry the status the local service answers.
const fs = require('node:fs');
const os = require('node:os');
const { requestDeviceToken } = require('./pairing');
const { revealFile } = require('./reveal');

const AGENT_MISSING = '找不到 Agent 程序，请重新安装应用';

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Every address held here has passed normaliseServerUrl (at load, at pairing, when set).
const hostOf = (serverUrl) => new URL(serverUrl).host;

// What the console tells the desktop about, counted since the manager started, each with its
// latest text: the console compares the counts with those it saw last, however seldom it asks.
function createNews() {
  const kinds = { agentEnded: null, agentStartFailed: null, extensionInstalled: null };
  const counts = new Map(Object.keys(kinds).map((kind) => [kind, { count: 0, text: '' }]));
  return {
    add(kind, text) {
      const entry = counts.get(kind);
      entry.count++;
      entry.text = text;
    },
    list: () => Object.fromEntries([...counts].map(([kind, entry]) => [kind, { ...entry }])),
  };
}

// "信号 SIGKILL", "退出状态 1".
const endCause = (code, signal) => (signal ? `信号 ${signal}` : `退出状态 ${code}`);

// What the supervisor is told to do with what the Agent reports: its readiness (it is then sent its
// configuration and extensions), its link to the server, activities for the dashboard, the
// extensions it could not load; and its end or failed start.
function agentHandlers({ agentConfig, extensionsMessage, setConnected, activity, registry, news }) {
  return {
    onMessage(msg, send) {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'ready') {
        send(agentConfig());
        send(extensionsMessage(false));
      } else if (msg.type === 'link') {
        setConnected(msg.connected === true);
      } else if (msg.type === 'activity' && typeof msg.text === 'string') {
        activity(msg.text);
      } else if (msg.type === 'extension-issues' && Array.isArray(msg.issues)) {
        registry.setAgentIssues(msg.issues);
      }
    },
    onExit({ expected, code, signal }) {
      setConnected(false);
      registry.setAgentIssues([]);
      if (!expected) news.add('agentEnded', `Agent 意外退出（${endCause(code, signal)}）`);
    },
    onStartFailed(reason) {
      activity(`Agent 无法启动：${reason}`);
      news.add('agentStartFailed', `Agent 无法启动：${reason}`);
    },
    onStartRetry(reason, delayMs) {
      activity(`Agent 暂时无法启动：${reason}，${delayMs / 1000} 秒后重试`);
    },
  };
}

// Opens the configuration file in the desktop's application; one removed by hand is written again
// first. The opener may fail after it started (no application for the file): the activities say so.
async function revealConfig({ configFile, configStore, reveal, log, activity }) {
  try {
    if (!fs.existsSync(configFile)) configStore.update({});
    await reveal(configFile, {
      onFailure(reason) {
        log.warn(`the desktop opener failed: ${reason}`);
        activity(`无法打开配置文件：${reason}`);
      },
    });
  } catch (err) {
    const reason = err.code || err.message;
    activity(`无法打开配置文件：${reason}`);
    throw new ControlError(500, `无法打开配置文件（${reason}）`);
  }
  return { ok: true };
}

// `version`: { running, startRefusal() } (bundle-version.js); `agentAvailable`: whether the
// Agent's program was named at all. `requestToken` and `reveal` are the pairing request and the
// desktop opener (pairing.js, reveal.js).
function createController({
  configStore,
  registry,
  activities,
  log,
  superviseAgent,
  version,
  agentAvailable,
  configFile,
  hostname = os.hostname,
  requestToken = requestDeviceToken,
  reveal = revealFile,
}) {
  const activity = (text) => activities.add(text);
  const news = createNews();
  const config = () => configStore.current;
  let connected = false;

  const setConnected = (value) => {
    if (value === connected) return;
    connected = value;
    activity(value ? '已连接到服务器' : '与服务器的连接已断开');
  };

  const agentConfig = () => ({
    type: 'config',
    deviceId: config().deviceId,
    deviceName: hostname(),
    serverUrl: config().serverUrl,
    token: config().token,
  });
  const extensionsMessage = (reload) => ({ type: 'extensions', list: registry.runnable(), reload });

  // Asked before every Agent start: a newer installed version is never mixed with this manager.
  const agentStartRefusal = () => {
    const refusal = version.startRefusal();
    if (refusal) {
      log.warn(`Agent not started: the installed version is no longer ${version.running}`);
      activity(refusal);
    }
    return refusal;
  };

  const supervisor = superviseAgent({
    refuseStart: agentStartRefusal,
    ...agentHandlers({ agentConfig, extensionsMessage, setConnected, activity, registry, news }),
  });
  registry.onChange(() => supervisor.send(extensionsMessage(false)));

  const running = () => ({ agentRunning: supervisor.running });
  // What the run control shows: the Agent runs, is stopped, or is about to be started again.
  const agentState = () => {
    if (supervisor.running) return 'running';
    return supervisor.restarting ? 'restarting' : 'stopped';
  };

  // Checked before the Agent is touched, so that a running Agent is left running. A start that
  // fails answers 500 with the reason, which the activities also show.
  const startWith = async (start, done) => {
    if (!agentAvailable) throw new ControlError(500, AGENT_MISSING);
    const refusal = agentStartRefusal();
    if (refusal) throw new ControlError(409, refusal);
    try {
      await start();
    } catch (err) {
      throw new ControlError(500, `Agent 无法启动：${err.message}`);
    }
    // Not running yet: the start is tried again later, as the activities say.
    if (supervisor.running) activity(done);
    return running();
  };

  // Starts the Agent in the background; a failure is in the activities already.
  const startInBackground = () => supervisor.start().catch(() => {});

  return {
    supervisor,
    status() {
      const { serverUrl, token, deviceId } = config();
      return {
        connected: supervisor.running && connected,
        paired: !!token,
        agentRunning: supervisor.running,
        agentState: agentState(),
        device: { name: hostname(), id: deviceId, server: serverUrl ? hostOf(serverUrl) : '未配置', serverUrl },
        activities: activities.list(),
      };
    },
    // The console's cheap, frequent look: no activities, no device, nothing read from disk.
    health() {
      return {
        agentState: agentState(),
        connected: supervisor.running && connected,
        paired: !!config().token,
        news: news.list(),
      };
    },
    extensionInstalled(id, version) {
      news.add('extensionInstalled', `已安装扩展 ${id} v${version}`);
    },
    // At the manager's start: the Agent runs once the device is paired.
    startAgentIfPaired() {
      if (config().token && agentAvailable) startInBackground();
      else if (!config().token) log.info('device not paired yet: the Agent starts after pairing');
    },
    startAgent: () => startWith(() => supervisor.start(), 'Agent 已启动'),
    restartAgent: () => startWith(() => supervisor.restart(), 'Agent 已重新启动'),
    async stopAgent() {
      await supervisor.stop();
      activity('Agent 已停止');
      return running();
    },
    async pair(serverUrl, code) {
      configStore.assertCanSave('配对结果'); // before the server spends the code
      log.info(`pairing with ${serverUrl}`);
      let token;
      try {
        token = await requestToken({ serverUrl, code, deviceId: config().deviceId });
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
      else if (agentAvailable) startInBackground();
      return { paired: true, ...running() };
    },
    setServerUrl(serverUrl) {
      configStore.update({ serverUrl }, '服务器地址');
      log.info(`server address set to ${serverUrl}`);
      activity(`服务器地址已改为 ${hostOf(serverUrl)}`);
      setConnected(false);
      supervisor.send(agentConfig());
      return { serverUrl, ...running() };
    },
    reloadExtensions() {
      registry.scan();
      supervisor.send(extensionsMessage(true));
      log.info('extensions reloaded');
    },
    revealConfig: () => revealConfig({ configFile, configStore, reveal, log, activity }),
  };
}

module.exports = { createController, ControlError };
