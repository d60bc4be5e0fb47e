'use strict';
// What the manager does for the dashboard: the device's pairing and server address, the status, the
// control of the Agent (start, stop, restart, the configuration and extensions it is sent, what it
// reports back) and the configuration's reveal. Made from its parts: the configuration store
// (config.js), the extension registry (extensions.js), the activity log (activity-log.js) and the
// supervisor of the Agent's process (supervisor.js), which `superviseAgent` creates with the
// controller's handlers of the Agent's messages. Errors carry the status the local service answers.
const fs = require('node:fs');
const os = require('node:os');
const { requestDeviceToken, leaveServer } = require('./pairing');
const { revealFile } = require('./reveal');
const { createHeldSaves } = require('./held-saves');
const { directRoute } = require('./proxy-route');

const AGENT_MISSING = '找不到 Agent 程序，请重新安装应用';
// How often a configuration the disk refused is tried again: a full disk rarely stays full long.
const HELD_SAVE_RETRY_MS = 2000;

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Why the Agent's link is down and when it is tried again, as the Agent reported it: texts of
// bounded length and a valid time, or nothing.
function linkDownReport(msg) {
  const text = (value) => (typeof value === 'string' && value ? value.slice(0, 300) : null);
  const retryAt = text(msg.retryAt);
  return {
    error: text(msg.error),
    retryAt: retryAt && !Number.isNaN(Date.parse(retryAt)) ? retryAt : null,
    tokenRefused: msg.refused === true,
  };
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
function agentHandlers({ agentConfig, extensionsMessage, setConnected, setLinkDown, activity, registry, news }) {
  return {
    onMessage(msg, send) {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'ready') {
        send(agentConfig());
        send(extensionsMessage(false));
      } else if (msg.type === 'link') {
        setConnected(msg.connected === true);
      } else if (msg.type === 'link-down') {
        setLinkDown(linkDownReport(msg));
      } else if (msg.type === 'activity' && typeof msg.text === 'string') {
        activity(msg.text);
      } else if (msg.type === 'extension-issues' && Array.isArray(msg.issues)) {
        registry.setAgentIssues(msg.issues);
      }
    },
    onExit({ expected, code, signal }) {
      setConnected(false);
      setLinkDown(null);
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

// What the dashboard is told while a pairing the server agreed to is in memory alone.
const unsavedPairingText = (cause) =>
  `已与服务器配对，但${cause}。设备令牌暂存在内存中，腾出磁盘空间后会自动保存；在此之前请不要退出 Brindlewood Console`;

// `version`: { running, startRefusal() } (bundle-version.js); `agentAvailable`: whether the
// Agent's program was named at all. `requestToken`, `leave` and `reveal` are the pairing and
// leaving requests and the desktop opener (pairing.js, reveal.js); `proxyRoute` the way to the
// server (proxy-route.js).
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
  leave = leaveServer,
  reveal = revealFile,
  heldSaveRetryMs = HELD_SAVE_RETRY_MS,
  proxyRoute = directRoute(log),
}) {
  const activity = (text) => activities.add(text);
  const news = createNews();
  const config = () => configStore.current;
  let connected = false;
  // Why the link is down (linkDownReport), while it is; null while it is up or not tried yet.
  let linkDown = null;
  const setLinkDown = (report) => {
    linkDown = report;
  };

  const setConnected = (value) => {
    if (value) linkDown = null;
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
    proxy: proxyRoute.forUrl(config().serverUrl).proxy,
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
    ...agentHandlers({ agentConfig, extensionsMessage, setConnected, setLinkDown, activity, registry, news }),
  });
  registry.onChange(() => supervisor.send(extensionsMessage(false)));
  proxyRoute.setServerUrl(config().serverUrl);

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

  // A pairing whose save failed lives in memory until it is saved: the status says so meanwhile.
  let pairingHeld = false;
  const held = createHeldSaves({
    configStore,
    retryMs: heldSaveRetryMs,
    log,
    onSaved() {
      activity(pairingHeld ? '配对结果已保存' : '配置已保存');
      pairingHeld = false;
    },
  });

  return {
    supervisor,
    status() {
      const { serverUrl, token, deviceId } = config();
      return {
        connected: supervisor.running && connected,
        paired: !!token,
        agentRunning: supervisor.running,
        agentState: agentState(),
        link: supervisor.running && linkDown ? linkDown : { error: null, retryAt: null, tokenRefused: false },
        device: { name: hostname(), id: deviceId, server: serverUrl ? hostOf(serverUrl) : '未配置', serverUrl },
        // While a pairing lives in memory alone: what the dashboard says about it.
        pairingUnsaved: pairingHeld && configStore.heldCause ? unsavedPairingText(configStore.heldCause) : null,
        proxy: proxyRoute.describe(serverUrl),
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
    // The desktop says the network is back, or the user asks: the running Agent connects now.
    reconnectAgent() {
      if (supervisor.running) {
        log.info('reconnection asked: the Agent connects now');
        supervisor.send({ type: 'reconnect' });
      }
      return running();
    },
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
        const proxy = await proxyRoute.proxyForPairing(serverUrl);
        token = await requestToken({ serverUrl, code, deviceId: config().deviceId, proxy });
      } catch (err) {
        log.warn(`pairing with ${serverUrl} failed: ${err.message}`);
        throw err;
      }
      // The server has spent the code: its token is kept, on disk or else in memory until it fits.
      const unsaved = held.saveOrHold({ serverUrl, token, pairedAt: new Date().toISOString() }, '配对结果');
      setConnected(false);
      setLinkDown(null);
      proxyRoute.setServerUrl(serverUrl);
      if (unsaved) {
        pairingHeld = true;
        log.error(`paired with ${serverUrl}, but the configuration cannot be saved (${unsaved.message}); the token is kept in memory and saved again every ${heldSaveRetryMs / 1000} s`);
        activity(unsavedPairingText(unsaved.message));
      } else {
        log.info(`paired with ${serverUrl}; configuration saved`);
      }
      activity(`设备已与服务器 ${hostOf(serverUrl)} 配对`);
      if (supervisor.running) supervisor.send(agentConfig());
      else if (agentAvailable) startInBackground();
      return { paired: true, ...running(), saved: !unsaved };
    },
    // Stops the Agent (so that nothing links again meanwhile), tells the server this device leaves
    // and forgets the token here; the address stays, for pairing again. A server that cannot be
    // reached keeps its record of the device, and the reply's `note` says so.
    async unpair() {
      const { serverUrl, token, deviceId } = config();
      if (!token) throw new ControlError(409, '此设备尚未配对');
      configStore.assertCanSave('解除配对的结果');
      const host = hostOf(serverUrl);
      log.info(`unpairing from ${serverUrl}`);
      await supervisor.stop();
      const proxy = await proxyRoute.proxyForPairing(serverUrl);
      const server = await leave({ serverUrl, token, deviceId, proxy });
      pairingHeld = false; // a pairing held in memory goes now, saved or not
      const unsaved = held.saveOrHold({ token: null, pairedAt: null }, '解除配对的结果');
      setConnected(false);
      let note;
      if (server.told) {
        log.info(server.known ? `the server ${host} forgot this device` : `the server ${host} no longer knew this device`);
        note = `已解除与服务器 ${host} 的配对`;
      } else {
        log.warn(`the server ${host} could not be told that this device leaves (${server.cause}); forgotten locally only`);
        note = `无法连接服务器 ${host}（${server.cause}），只在本机解除了配对：本机的设备令牌已删除，服务器上仍登记着此设备，可在服务器上将其移除`;
      }
      if (unsaved) {
        log.error(`the unpairing cannot be saved (${unsaved.message}); kept in memory and saved again every ${heldSaveRetryMs / 1000} s`);
        note += `；${unsaved.message}，腾出磁盘空间后会自动保存`;
      }
      activity(note);
      return { paired: false, ...running(), serverTold: server.told, note };
    },
    setServerUrl(serverUrl) {
      configStore.update({ serverUrl }, '服务器地址');
      held.savedAlong();
      log.info(`server address set to ${serverUrl}`);
      activity(`服务器地址已改为 ${hostOf(serverUrl)}`);
      setConnected(false);
      setLinkDown(null);
      proxyRoute.setServerUrl(serverUrl);
      supervisor.send(agentConfig());
      return { serverUrl, ...running() };
    },
    // At the manager's end: one last try for what is held in memory.
    saveHeldBeforeExit: () => held.saveBeforeExit(),
    // The way to the server changed (another proxy choice, the desktop's answer): the Agent
    // connects again by the new way.
    proxyChanged() {
      supervisor.send(agentConfig());
    },
    reloadExtensions() {
      registry.scan();
      supervisor.send(extensionsMessage(true));
      log.info('extensions reloaded');
    },
    revealConfig: () => revealConfig({ configFile, configStore, reveal, log, activity }),
    // Opens an installed extension's folder in the file manager, for reviewing its code.
    async revealExtension(id) {
      const folder = registry.folderOf(id);
      try {
        await reveal(folder, {
          onFailure(reason) {
            log.warn(`the desktop opener failed: ${reason}`);
            activity(`无法打开扩展 ${id} 的文件夹：${reason}`);
          },
        });
      } catch (err) {
        const reason = err.code || err.message;
        activity(`无法打开扩展 ${id} 的文件夹：${reason}`);
        throw new ControlError(500, `无法打开扩展文件夹（${reason}）`);
      }
      return { ok: true };
    },
  };
}

module.exports = { createController, ControlError };
