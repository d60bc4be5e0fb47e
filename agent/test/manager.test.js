'use strict';
// The manager as the console runs it: serves while the Agent is stopped, controls the Agent, ends
// cleanly on TERM, refuses a taken port, keeps its data across restarts, opens the configuration.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { startManager, waitFor, exited, isAlive, resources, tempHome, freePort } = require('./helpers');
const { spawn, execFileSync } = require('node:child_process');
const { loopbackListenerUids } = require('../src/manager/port-holder');
const { createLog } = require('../src/manager/log');
const { tmpfs, withMounts, mountsUnavailable } = require('./private-mounts');

const writeConfig = (home, config) => {
  fs.mkdirSync(path.join(home, '.brindlewood-console'), { recursive: true });
  fs.writeFileSync(path.join(home, '.brindlewood-console/config.json'), JSON.stringify(config));
};

test('serves while the Agent is stopped; start, stop and restart control the Agent', async () => {
  const m = await startManager();
  const s0 = await m.status();
  assert.equal(s0.agentRunning, false, 'an unpaired device does not start the Agent');
  assert.equal(s0.paired, false);
  assert.equal(s0.connected, false);
  assert.match(s0.device.id, /^[0-9a-f-]{36}$/);
  assert.equal(s0.device.name, os.hostname());
  assert.equal(s0.device.serverUrl, null);
  assert.ok(Array.isArray(s0.activities) && s0.activities.every((a) => a.time && a.text));

  assert.equal((await m.request('POST', '/api/agent/start')).status, 200);
  await waitFor(async () => (await m.status()).agentRunning, 'Agent running');
  const first = await waitFor(() => m.agentPid(), 'Agent pid');
  assert.ok(isAlive(first));

  assert.equal((await m.request('POST', '/api/agent/restart')).status, 200);
  const second = await waitFor(() => m.agentPid() !== first && m.agentPid(), 'a new Agent');
  assert.equal(isAlive(first), false, 'restart ends the old Agent');
  assert.ok(isAlive(second));

  const stop = await m.request('POST', '/api/agent/stop');
  assert.equal(stop.status, 200);
  assert.equal(stop.json.agentRunning, false);
  assert.equal(isAlive(second), false);
  assert.equal((await m.status()).agentRunning, false, 'the service stays up without the Agent');
  const texts = (await m.status()).activities.map((a) => a.text);
  assert.ok(texts.includes('Agent 已停止') && texts.includes('Agent 已重新启动'));
});

test('TERM ends the Agent first, then the manager, with status 0', async () => {
  const m = await startManager();
  await m.request('POST', '/api/agent/start');
  const agent = await waitFor(() => m.agentPid(), 'Agent pid');
  const { code } = await m.stop();
  assert.equal(code, 0);
  assert.equal(isAlive(agent), false);
  const log = m.logText();
  assert.ok(log.indexOf('Agent ended') < log.indexOf('manager stopped'));
});

function killQuietly(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch (err) {
    if (err.code !== 'ESRCH') throw err; // ended meanwhile
  }
}

// The processes that run with this home: the manager and the Agents it started.
function processesOf(home) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      /* ended meanwhile, or another account's */
    }
  }
  return found;
}

test('TERM at any point of the start-up ends the manager with status 0 and leaves no Agent', async (t) => {
  // A paired device, so that the start-up starts the Agent.
  const rows = ['manager starting', 'local service listening', 'Agent started'];
  for (const line of rows) {
    await t.test(`after "${line}"`, async (step) => {
      const home = tempHome();
      // Should a check below fail, nothing started with this home outlives the test.
      step.after(() => processesOf(home).forEach((pid) => killQuietly(pid, 'SIGKILL')));
      writeConfig(home, { deviceId: 'd-1', serverUrl: 'http://127.0.0.1:9', token: 'a-device-token-of-some-length' });
      const res = await resources();
      const stdin = fs.openSync(path.join(res, 'manager/manager.cjs'), 'r');
      const proc = spawn(process.execPath, ['--input-type=commonjs'], {
        env: {
          HOME: home,
          PATH: process.env.PATH,
          BWC_AGENT_PORT: String(await freePort()),
          BWC_AGENT_DIR: path.join(res, 'agent'),
          BWC_AGENT_ENTRY: path.join(res, 'agent/agent.cjs'),
        },
        stdio: [stdin, 'ignore', 'ignore'],
      });
      fs.closeSync(stdin);
      const logFile = path.join(home, '.brindlewood-console/logs/manager.log');
      const logText = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
      for (const end = Date.now() + 30000; !logText().includes(line); await new Promise((r) => setTimeout(r, 1))) {
        assert.ok(Date.now() < end && proc.exitCode === null, `waiting for "${line}"`);
      }
      proc.kill('SIGTERM');
      const ended = await exited(proc);
      assert.deepEqual(ended, { code: 0, signal: null }, logText());
      assert.match(logText(), /manager stopped/);
      await waitFor(() => processesOf(home).length === 0, 'no process of this home left');
    });
  }
});

test('a taken port is reported in the log and the manager exits with status 3', async () => {
  const blocker = net.createServer();
  const port = await freePort();
  await new Promise((r) => blocker.listen(port, '127.0.0.1', r));
  try {
    const home = tempHome();
    // The key of the manager that holds the port stays as it is.
    const keyFile = path.join(home, '.brindlewood-console/service-key');
    fs.mkdirSync(path.dirname(keyFile));
    fs.writeFileSync(keyFile, 'a'.repeat(64), { mode: 0o600 });
    const res = await resources();
    const stdin = fs.openSync(path.join(res, 'manager/manager.cjs'), 'r');
    const proc = spawn(process.execPath, ['--input-type=commonjs'], {
      env: { HOME: home, PATH: process.env.PATH, BWC_AGENT_PORT: String(port) },
      stdio: [stdin, 'ignore', 'ignore'],
    });
    fs.closeSync(stdin);
    const { code } = await exited(proc);
    assert.equal(code, 3);
    const log = fs.readFileSync(path.join(home, '.brindlewood-console/logs/manager.log'), 'utf8');
    assert.match(log, new RegExp(`port 127.0.0.1:${port} is already in use`));
    assert.equal(fs.readFileSync(keyFile, 'utf8'), 'a'.repeat(64));
  } finally {
    blocker.close();
  }
});

// Another account's console holds the first-choice port: this account's manager serves on a port
// the system chooses and names it beside the key; the Host check follows the port it took.
test('a port held by another account: the manager serves on a port of its own and names it', { skip: process.getuid() !== 0 && 'needs root to listen as another account' }, async (t) => {
  const port = await freePort();
  const asNobody = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];
  const holder = spawn(asNobody[0], [...asNobody.slice(1), process.execPath, '-e', `require('node:net').createServer().listen(${port}, '127.0.0.1')`], { stdio: 'ignore' });
  t.after(async () => {
    holder.kill('SIGKILL');
    await exited(holder);
  });
  const nobody = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
  await waitFor(() => loopbackListenerUids(port).includes(nobody), 'the other account listening');

  const m = await startManager({ port });
  const own = m.servedPort();
  assert.notEqual(own, port);
  assert.deepEqual(loopbackListenerUids(own), [process.getuid()]);
  assert.equal(fs.statSync(path.join(m.dataDir, 'service-port')).mode & 0o777, 0o600);
  assert.match(m.logText(), new RegExp(`port 127.0.0.1:${port} is held by another account`));
  assert.match(m.logText(), new RegExp(`local service listening on http://127.0.0.1:${own}`));
  const misdirected = await m.request('GET', '/api/status', { host: `127.0.0.1:${port}` });
  assert.equal(misdirected.status, 421);
});

test('the first-choice port free: the manager names it in its port file', async () => {
  const m = await startManager();
  assert.equal(fs.readFileSync(path.join(m.dataDir, 'service-port'), 'utf8'), String(m.port));
});

test('configuration reveal runs the desktop opener with the file as its only argument', async () => {
  const bin = tempHome();
  const record = path.join(bin, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${record}'\n`, { mode: 0o755 });
  const m = await startManager({ pathPrefix: bin });
  const r = await m.request('POST', '/api/config/reveal');
  assert.equal(r.status, 200);
  const [count, file] = (await waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'))).trim().split('\n');
  assert.equal(count, '1');
  assert.equal(file, path.join(m.dataDir, 'config.json'));
  const st = fs.statSync(file);
  assert.equal(st.mode & 0o777, 0o600);

  const noOpener = await startManager({ extraEnv: { PATH: tempHome() } });
  const failed = await noOpener.request('POST', '/api/config/reveal');
  assert.equal(failed.status, 500);
  assert.match(failed.json.error, /^无法打开配置文件/);
  assert.ok((await noOpener.status()).activities.some((a) => a.text === '无法打开配置文件：ENOENT'));
});

test('an opener that fails after it started is told in the activities', async () => {
  const bin = tempHome();
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  const m = await startManager({ pathPrefix: bin });
  assert.equal((await m.request('POST', '/api/config/reveal')).status, 200);
  await waitFor(async () => (await m.status()).activities.some((a) => a.text === '无法打开配置文件：xdg-open 退出状态 3'), 'the failure in the activities');
});

// The console tells these causes apart by the status alone: each has its own.
test('a service key that cannot be written ends the manager with the status of its cause', async (t) => {
  const isRoot = process.getuid() === 0;
  const asNobody = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];
  const FULL_DISK = `${tmpfs('256k')} && mkdir -p "$0/.brindlewood-console" && { head -c 1M /dev/zero > "$0/filler" || true; }`;
  const cases = [
    {
      name: 'no write permission (EACCES)',
      status: 7,
      // Root writes anywhere: the folder is made another account's own, read-only to it.
      prepare(home, dir) {
        fs.chmodSync(dir, 0o500);
        if (isRoot) for (const p of [home, dir]) fs.chownSync(p, 65534, 65534);
      },
      launcher: isRoot ? asNobody : [],
    },
    {
      name: 'a folder where the key file goes (EISDIR)',
      status: 4,
      prepare: (home, dir) => fs.mkdirSync(path.join(dir, 'service-key')),
    },
    {
      name: 'a full disk (ENOSPC)',
      status: 5,
      skip: mountsUnavailable(FULL_DISK),
      launcher: (home) => withMounts(FULL_DISK, home),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const home = tempHome();
      const dir = path.join(home, '.brindlewood-console');
      fs.mkdirSync(dir, { recursive: true });
      if (c.prepare) c.prepare(home, dir);
      const launcher = typeof c.launcher === 'function' ? c.launcher(home) : c.launcher;
      await assert.rejects(startManager({ home, launcher }), new RegExp(`manager exited with ${c.status}$`));
    });
  }
});

// After the application was removed under a running console, say.
test('an Agent whose program is missing fails to start, with the reason, and is not tried again', async () => {
  const missing = path.join(tempHome(), 'agent.cjs');
  const m = await startManager({ extraEnv: { BWC_AGENT_ENTRY: missing } });
  const said = `Agent 无法启动：找不到程序 ${missing}，请重新安装应用`;
  for (const action of ['start', 'restart']) {
    const r = await m.request('POST', `/api/agent/${action}`);
    assert.deepEqual([r.status, r.json.error], [500, said], action);
    const s = await m.status();
    assert.equal(s.agentRunning, false, action);
    assert.equal(s.activities[0].text, said, action);
  }
  const texts = (await m.status()).activities.map((a) => a.text);
  assert.ok(!texts.includes('Agent 已启动') && !texts.includes('Agent 已重新启动'), texts.join(' | '));
  assert.doesNotMatch(m.logText(), /Agent started|starting it again/);
});

test('the device id is generated once and survives a restart', async () => {
  const home = tempHome();
  const a = await startManager({ home });
  const id = (await a.status()).device.id;
  await a.stop();
  const b = await startManager({ home });
  assert.equal((await b.status()).device.id, id);
});

test('log files rotate and keep a bounded number of old files', () => {
  const dir = tempHome();
  const log = createLog({ dir, maxBytes: 2000 });
  for (let i = 0; i < 400; i++) log.info(`line ${i} ${'x'.repeat(40)}`);
  log.close();
  const files = fs.readdirSync(dir).sort();
  assert.deepEqual(files, ['manager.log', 'manager.log.1', 'manager.log.2', 'manager.log.3']);
  for (const f of files) assert.ok(fs.statSync(path.join(dir, f)).size <= 2000);
  assert.match(fs.readFileSync(path.join(dir, 'manager.log'), 'utf8'), /line 399/);
  assert.equal(log.backlog().length, 400);
});

test('status reports the Agent process, not a stale flag, after the Agent dies', async () => {
  const m = await startManager();
  await m.request('POST', '/api/agent/start');
  const pid = await waitFor(() => m.agentPid(), 'Agent pid');
  process.kill(pid, 'SIGKILL');
  // The manager notices and starts it again after a short pause.
  const again = await waitFor(() => m.agentPid() !== pid && m.agentPid(), 'the Agent started again');
  assert.ok(isAlive(again));
  assert.match(m.logText(), /Agent stopped unexpectedly/);
});

test('a hand-edited server address that is not valid counts as not configured', async () => {
  const cases = ['127.0.0.1:8787', 'ftp://127.0.0.1:8787', 'http://', 42, ['http://127.0.0.1:8787']];
  for (const serverUrl of cases) {
    const home = tempHome();
    writeConfig(home, { deviceId: 'd-1', serverUrl, token: 'a-device-token-of-some-length' });
    const m = await startManager({ home });
    const r = await m.request('GET', '/api/status');
    assert.equal(r.status, 200, JSON.stringify(serverUrl));
    assert.deepEqual([r.json.paired, r.json.device.server, r.json.device.serverUrl], [true, '未配置', null]);
    assert.equal(m.logText().match(/is not a valid http or https address/g).length, 1, 'one clear line');
    // The paired Agent starts, keeps its link down and is not restarted over and over.
    await waitFor(() => /no server configured: the link stays down/.test(m.logText()), 'the Agent reports no server');
    assert.equal((await m.status()).agentRunning, true);
    assert.equal(m.logText().match(/Agent started \(pid/g).length, 1);
    await m.stop();
  }
});

test('start-up leftovers and unusable files are logged and the service still answers', async () => {
  const cases = [
    {
      name: 'temporaries of an interrupted configuration write',
      prepare: (dir) => {
        for (const f of ['.config.json.0123456789ab.tmp', '.extensions-state.json.abcdef012345.tmp', '.notes.tmp']) {
          fs.writeFileSync(path.join(dir, f), '{"token":"secret"}', { mode: 0o600 });
        }
      },
      check: (dir, log) => {
        assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.tmp')), ['.notes.tmp']);
        assert.match(log, /removed \.config\.json\.0123456789ab\.tmp, left by an interrupted write/);
      },
    },
    {
      name: 'a file in place of the extensions folder',
      prepare: (dir) => fs.writeFileSync(path.join(dir, 'extensions'), 'not a folder'),
      check: (dir, log) => assert.match(log, /cannot create the extensions folder/),
    },
    {
      name: 'a folder in place of the extension state',
      prepare: (dir) => fs.mkdirSync(path.join(dir, 'extensions-state.json')),
      check: (dir, log) => assert.match(log, /extension state unreadable/),
    },
    {
      name: 'a configuration that is not JSON',
      prepare: (dir) => fs.writeFileSync(path.join(dir, 'config.json'), '{"serverUrl": '),
      check: (dir, log) => {
        assert.match(log, /configuration unreadable/);
        assert.ok(fs.readdirSync(dir).some((f) => f.startsWith('config.json.broken-')), 'kept aside');
      },
    },
  ];
  for (const c of cases) {
    const home = tempHome();
    const dir = path.join(home, '.brindlewood-console');
    fs.mkdirSync(dir, { recursive: true });
    c.prepare(dir);
    const m = await startManager({ home });
    await waitFor(() => m.logText().includes('local service listening'), 'the service');
    assert.equal((await m.request('GET', '/api/status')).status, 200, c.name);
    assert.equal((await m.request('GET', '/api/extensions')).status, 200, c.name);
    c.check(dir, m.logText());
    await m.stop();
  }
});

// A manager of a bundle whose resource folder (our own, around the built Agent) holds the version
// file `version`; `install(next)` replaces that file as dpkg does: written beside it, renamed over.
async function managerOfBundle(version) {
  const bundle = tempHome();
  fs.symlinkSync(path.join(await resources(), 'agent'), path.join(bundle, 'agent'));
  const versionFile = path.join(bundle, 'version');
  fs.writeFileSync(versionFile, `${version}\n`);
  const m = await startManager({ extraEnv: { BWC_AGENT_DIR: path.join(bundle, 'agent') } });
  m.install = (next) => {
    fs.writeFileSync(`${versionFile}.dpkg-new`, `${next}\n`);
    fs.renameSync(`${versionFile}.dpkg-new`, versionFile);
  };
  return m;
}
const NEWER_INSTALLED = '已安装新版本，请重新启动 Brindlewood Console';

test('once a newer version is installed under it, no Agent start mixes it in; a running Agent is left running', async () => {
  const m = await managerOfBundle('0.1.5');
  assert.equal((await m.request('POST', '/api/agent/start')).status, 200, 'the same version starts');
  const running = await waitFor(() => m.agentPid(), 'Agent pid');

  m.install('0.1.6');
  const restart = await m.request('POST', '/api/agent/restart');
  assert.deepEqual([restart.status, restart.json], [409, { error: NEWER_INSTALLED }]);
  assert.ok(isAlive(running), 'the running Agent is left running');
  assert.equal((await m.status()).activities[0].text, NEWER_INSTALLED);

  await m.request('POST', '/api/agent/stop');
  const start = await m.request('POST', '/api/agent/start');
  assert.deepEqual([start.status, start.json], [409, { error: NEWER_INSTALLED }]);
  assert.equal((await m.status()).agentRunning, false);
  assert.equal(m.agentPid(), running, 'no Agent was started');
});

test('an Agent that ends by itself is not started again from a newer installed version', async () => {
  const m = await managerOfBundle('0.1.5');
  await m.request('POST', '/api/agent/start');
  const crashed = await waitFor(() => m.agentPid(), 'Agent pid');
  m.install('0.1.6');
  process.kill(crashed, 'SIGKILL');
  await waitFor(() => m.logText().includes('Agent not started: the installed version is no longer 0.1.5'), 'the restart to be refused');
  const status = await m.status();
  assert.equal(status.agentRunning, false);
  assert.equal(status.activities[0].text, NEWER_INSTALLED);
  assert.equal(m.agentPid(), crashed);
});
