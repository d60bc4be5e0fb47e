'use strict';
// The manager's domain without a manager process: pairing, the server address, the status and the
// control of the Agent, with the real configuration store in a temporary folder, the real registry
// and activity log, a real pairing server on loopback, and a stand-in for the Agent's process
// behind the supervisor's interface.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { tempHome, freePort } = require('./helpers');
const { openConfig } = require('../src/manager/config');
const { createRegistry } = require('../src/manager/extensions');
const { createActivityLog } = require('../src/manager/activity-log');
const { createController } = require('../src/manager/controller');

const NEWER_INSTALLED = '已安装新版本，请重新启动 Brindlewood Console';
const quietLog = () => ({ info() {}, warn() {}, error() {} });

// The supervisor's interface over a stand-in process: `start` runs it unless the refusal or the
// failure set here says otherwise, `send` reaches it only while it runs, `crash` ends it by itself.
function standInAgent() {
  const agent = {
    handlers: null,
    running: false,
    received: [],
    calls: [],
    failure: null, // the reason a start fails with
    supervise(handlers) {
      agent.handlers = handlers;
      return supervisor;
    },
    // What the Agent sends the manager.
    says: (msg) => agent.handlers.onMessage(msg, (reply) => agent.received.push(reply)),
    crash() {
      agent.running = false;
      agent.handlers.onExit({ expected: false, code: 1, signal: null });
    },
  };
  const launch = async () => {
    if (agent.handlers.refuseStart()) return;
    if (agent.failure) {
      agent.handlers.onStartFailed(agent.failure);
      throw new Error(agent.failure);
    }
    agent.running = true;
  };
  const supervisor = {
    get running() {
      return agent.running;
    },
    send: (msg) => agent.running && agent.received.push(msg),
    start: () => (agent.calls.push('start'), launch()),
    async stop() {
      agent.calls.push('stop');
      agent.running = false;
    },
    async restart() {
      agent.calls.push('restart');
      agent.running = false;
      return launch();
    },
  };
  return agent;
}

function setUp({ config, prepare, agentAvailable = true, refusal = null, reveal } = {}) {
  const dir = tempHome();
  const configFile = path.join(dir, 'config.json');
  if (config !== undefined) fs.writeFileSync(configFile, JSON.stringify(config));
  if (prepare) prepare(configFile);
  const log = quietLog();
  const activities = createActivityLog();
  const configStore = openConfig(configFile, log);
  const registry = createRegistry({ dir: path.join(dir, 'extensions'), stateFile: path.join(dir, 'extensions-state.json'), log, activity: activities.add });
  registry.scan();
  const agent = standInAgent();
  const revealed = [];
  const controller = createController({
    configStore,
    registry,
    activities,
    log,
    superviseAgent: agent.supervise,
    version: { running: '0.1.5', startRefusal: () => refusal },
    agentAvailable,
    configFile,
    hostname: () => 'test-host',
    reveal: reveal || (async (file) => revealed.push(file)),
  });
  const said = () => activities.list().map((a) => a.text);
  const stored = () => JSON.parse(fs.readFileSync(configFile, 'utf8'));
  return { dir, configFile, controller, agent, registry, revealed, said, stored };
}

const PAIRED = { deviceId: 'device-1', serverUrl: 'http://127.0.0.1:9', token: 'a-device-token-of-some-length', pairedAt: '2026-01-01T00:00:00.000Z' };

// A pairing server that gives every code a token, and counts the requests.
async function pairingServer() {
  const port = await freePort();
  const server = http.createServer((req, res) => {
    server.requests++;
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ token: 'a-new-device-token-from-the-server' }));
    });
  });
  server.requests = 0;
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { server, url: `http://127.0.0.1:${port}`, host: `127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

test('a new device: unpaired, no server, the Agent not started; pairing saves the token and starts it', async () => {
  const { controller, agent, said, stored } = setUp();
  const s = controller.status();
  assert.deepEqual(
    [s.paired, s.connected, s.agentRunning, s.device.name, s.device.server, s.device.serverUrl],
    [false, false, false, 'test-host', '未配置', null],
  );
  assert.equal(s.device.id, stored().deviceId, 'the generated id is on disk');
  controller.startAgentIfPaired();
  assert.deepEqual(agent.calls, []);

  const pairing = await pairingServer();
  try {
    assert.deepEqual(await controller.pair(pairing.url, 'CODE-1'), { paired: true, agentRunning: true, saved: true });
  } finally {
    await pairing.close();
  }
  assert.deepEqual([stored().token, stored().serverUrl, stored().deviceId], ['a-new-device-token-from-the-server', pairing.url, s.device.id]);
  assert.deepEqual(agent.calls, ['start']);
  assert.equal(said()[0], `设备已与服务器 ${pairing.host} 配对`);
  const after = controller.status();
  assert.deepEqual([after.paired, after.device.server, after.agentRunning], [true, pairing.host, true]);
});

test('pairing while the Agent runs sends it the new configuration; a configuration that cannot be read refuses before the server is asked', async () => {
  const running = setUp({ config: PAIRED });
  running.controller.startAgentIfPaired();
  assert.deepEqual(running.agent.calls, ['start']);
  const pairing = await pairingServer();
  try {
    await running.controller.pair(pairing.url, 'CODE-1');
    assert.deepEqual(running.agent.received.at(-1), {
      type: 'config',
      deviceId: 'device-1',
      deviceName: 'test-host',
      serverUrl: pairing.url,
      token: 'a-new-device-token-from-the-server',
      proxy: null,
    });
    assert.deepEqual(running.agent.calls, ['start'], 'not started again');

    // A link to itself: the file is there but cannot be read (ELOOP).
    const { controller } = setUp({ prepare: (file) => fs.symlinkSync(file, file) });
    const requests = pairing.server.requests;
    await assert.rejects(controller.pair(pairing.url, 'CODE-2'), (err) => err.status === 500 && /^无法保存配对结果：配置文件无法读取，/.test(err.message));
    assert.equal(pairing.server.requests, requests, 'the code is not spent');
    assert.equal(controller.status().paired, false);
  } finally {
    await pairing.close();
  }
});

test('the server address is saved, told to the Agent, and the link counts as down until it reports again', () => {
  const { controller, agent, said, stored } = setUp({ config: PAIRED });
  controller.startAgentIfPaired();
  agent.says({ type: 'link', connected: true });
  assert.equal(controller.status().connected, true);
  assert.deepEqual(controller.setServerUrl('http://127.0.0.1:10'), { serverUrl: 'http://127.0.0.1:10', agentRunning: true });
  assert.equal(stored().serverUrl, 'http://127.0.0.1:10');
  assert.deepEqual(said().slice(0, 2), ['与服务器的连接已断开', '服务器地址已改为 127.0.0.1:10']);
  assert.equal(controller.status().connected, false);
  assert.deepEqual(agent.received.at(-1), { type: 'config', deviceId: 'device-1', deviceName: 'test-host', serverUrl: 'http://127.0.0.1:10', token: PAIRED.token, proxy: null });
});

test('what the Agent reports: its readiness, link, activities and extension issues; its end clears them', () => {
  const { controller, agent, registry, said } = setUp({ config: PAIRED });
  controller.startAgentIfPaired();
  agent.says({ type: 'ready' });
  assert.deepEqual(agent.received.map((m) => m.type), ['config', 'extensions']);
  assert.deepEqual(agent.received[1], { type: 'extensions', list: registry.runnable(), reload: false });

  agent.says({ type: 'link', connected: true });
  agent.says({ type: 'activity', text: '已执行工具 device_health' });
  agent.says({ type: 'extension-issues', issues: [{ id: 'hello', error: 'cannot load' }] });
  agent.says(null); // ignored
  agent.says({ type: 'activity', text: 42 }); // ignored
  assert.equal(controller.status().connected, true);
  assert.deepEqual(said().slice(0, 2), ['已执行工具 device_health', '已连接到服务器']);
  assert.deepEqual(registry.issues(), [{ id: 'hello', error: 'cannot load' }]);

  agent.crash();
  assert.equal(controller.status().connected, false);
  assert.equal(said()[0], '与服务器的连接已断开');
  assert.deepEqual(registry.issues(), []);

  // A change of the registry is sent to the running Agent.
  agent.running = true;
  registry.setEnabled('apply-patch', false);
  assert.deepEqual(agent.received.at(-1), { type: 'extensions', list: [{ id: 'device-health', builtin: true }], reload: false });
  controller.reloadExtensions();
  assert.equal(agent.received.at(-1).reload, true);
});

test('start, stop and restart: refused without the program or under a newer version, failing with the reason', async (t) => {
  const rows = [
    { name: 'start', act: (c) => c.startAgent(), answer: { agentRunning: true }, said: 'Agent 已启动', calls: ['start'] },
    { name: 'restart', act: (c) => c.restartAgent(), answer: { agentRunning: true }, said: 'Agent 已重新启动', calls: ['restart'] },
    { name: 'stop', act: (c) => c.stopAgent(), answer: { agentRunning: false }, said: 'Agent 已停止', calls: ['stop'] },
    { name: 'start without the program', setUp: { agentAvailable: false }, act: (c) => c.startAgent(), error: [500, '找不到 Agent 程序，请重新安装应用'], calls: [] },
    { name: 'restart without the program', setUp: { agentAvailable: false }, act: (c) => c.restartAgent(), error: [500, '找不到 Agent 程序，请重新安装应用'], calls: [] },
    { name: 'start under a newer version', setUp: { refusal: NEWER_INSTALLED }, act: (c) => c.startAgent(), error: [409, NEWER_INSTALLED], said: NEWER_INSTALLED, calls: [] },
    { name: 'restart under a newer version', setUp: { refusal: NEWER_INSTALLED }, act: (c) => c.restartAgent(), error: [409, NEWER_INSTALLED], said: NEWER_INSTALLED, calls: [] },
    {
      name: 'start whose program is gone',
      failure: '找不到程序 /gone/agent.cjs，请重新安装应用',
      act: (c) => c.startAgent(),
      error: [500, 'Agent 无法启动：找不到程序 /gone/agent.cjs，请重新安装应用'],
      said: 'Agent 无法启动：找不到程序 /gone/agent.cjs，请重新安装应用',
      calls: ['start'],
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { controller, agent, said } = setUp({ config: PAIRED, ...row.setUp });
      agent.failure = row.failure || null;
      const before = said();
      if (row.error) {
        await assert.rejects(row.act(controller), (err) => {
          assert.deepEqual([err.status, err.message], row.error);
          return true;
        });
      } else {
        assert.deepEqual(await row.act(controller), row.answer);
      }
      assert.deepEqual(agent.calls, row.calls);
      assert.deepEqual(said().slice(0, said().length - before.length), row.said ? [row.said] : []);
      assert.equal(controller.status().agentRunning, !!row.answer?.agentRunning);
    });
  }
});

test('the configuration reveal writes a removed file again first; an opener that fails is told', async () => {
  const { controller, configFile, revealed, stored } = setUp({ config: PAIRED });
  fs.rmSync(configFile);
  assert.deepEqual(await controller.revealConfig(), { ok: true });
  assert.deepEqual(revealed, [configFile]);
  assert.deepEqual([stored().deviceId, stored().token], ['device-1', PAIRED.token], 'written from memory');

  const refused = setUp({ reveal: async () => Promise.reject(Object.assign(new Error('spawn xdg-open ENOENT'), { code: 'ENOENT' })) });
  await assert.rejects(refused.controller.revealConfig(), (err) => err.status === 500 && err.message === '无法打开配置文件（ENOENT）');
  assert.equal(refused.said()[0], '无法打开配置文件：ENOENT');

  const later = setUp({ reveal: async (file, { onFailure }) => onFailure('xdg-open 退出状态 3') });
  await later.controller.revealConfig();
  assert.equal(later.said()[0], '无法打开配置文件：xdg-open 退出状态 3');
});

// The console's health look counts each piece of news, so that a look now and then sees every one,
// and an asked stop is no news.
test('health: news of unasked ends, failed starts and installed extensions is counted', async () => {
  const { controller, agent } = setUp({ config: PAIRED });
  await controller.startAgent();
  const rows = [
    { what: 'an asked stop', act: () => controller.stopAgent(), kind: null },
    { what: 'a crash', act: () => agent.crash(), kind: 'agentEnded', text: 'Agent 意外退出（退出状态 1）' },
    {
      what: 'a failed start',
      act: async () => {
        agent.failure = '找不到程序 /x/agent.cjs，请重新安装应用';
        await controller.startAgent().catch(() => {});
      },
      kind: 'agentStartFailed',
      text: 'Agent 无法启动：找不到程序 /x/agent.cjs，请重新安装应用',
    },
    { what: 'an install', act: () => controller.extensionInstalled('demo', '1.2.0'), kind: 'extensionInstalled', text: '已安装扩展 demo v1.2.0' },
  ];
  for (const row of rows) {
    const before = controller.health().news;
    await row.act();
    const after = controller.health().news;
    for (const kind of Object.keys(before)) {
      const expected = kind === row.kind ? before[kind].count + 1 : before[kind].count;
      assert.equal(after[kind].count, expected, `${row.what}: ${kind}`);
    }
    if (row.kind) assert.equal(after[row.kind].text, row.text, row.what);
  }
  assert.deepEqual(Object.keys(controller.health()).sort(), ['agentState', 'connected', 'news', 'paired']);
});
