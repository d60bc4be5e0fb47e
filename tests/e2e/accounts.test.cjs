'use strict';
// Two accounts on one computer, each running its own console side by side: root first, then
// "nobody" (everything it runs, from Xvfb to the console, started through setpriv with a home of its
// own). The first manager takes 127.0.0.1:43120; the second finds it held by another account and
// listens on a port of its own, which its console hands its page together with the key. Each page
// shows its own Agent, neither key opens the other's service, and the key goes out only while the
// listener on the port named beside it is the account's own, on either port.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { APP_NAME, bundleDir, startEnvironment, waitFor } = require('./harness.cjs');

const FIRST_CHOICE = 43120;
const START_TIMEOUT = 60_000; // a web view and a manager starting on a loaded two-core machine
const NOBODY = {
  name: 'nobody',
  uid: Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' })),
  gid: Number(execFileSync('getent', ['group', 'nogroup'], { encoding: 'utf8' }).split(':')[2]),
  launcher: ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'],
};

const agentFolder = (env) => path.join(env.home, '.brindlewood-console');
const readFile = (env, name) => fs.readFileSync(path.join(agentFolder(env), name), 'utf8');
const pageText = (session) => session.driver.executeScript('return document.body.textContent');

// The answer of the page's form of `agent_key`: {key, port} or {refused, message}.
async function access(session) {
  const answer = await session.bridge({ cmd: 'agent_key', args: { port: true } });
  assert.ok(answer.ok, answer.error);
  return answer.value;
}

async function statusOn(port, key) {
  const response = await fetch(`http://127.0.0.1:${port}/api/status`, { headers: { authorization: `Bearer ${key}` } });
  return { status: response.status, body: response.ok ? await response.json() : null };
}

// Names `port` in the account's port file as its manager writes it: a new 0600 file of the
// account's, renamed into place.
function namePort(env, port, account) {
  const fresh = path.join(agentFolder(env), '.service-port.test');
  fs.writeFileSync(fresh, String(port), { mode: 0o600 });
  if (account) fs.chownSync(fresh, account.uid, account.gid);
  fs.renameSync(fresh, path.join(agentFolder(env), 'service-port'));
}

// The console's executable as `account` can run it: the built bundle where that account can reach
// it, else a copy of the bundle in a folder of its own (a checkout under root's home, mode 0700,
// is out of every other account's reach). Gives {executable, copy} (copy: the folder to remove).
function reachableExecutable(account) {
  const executable = path.join(bundleDir(), 'Contents', 'MacOS', APP_NAME);
  if (spawnSync(account.launcher[0], [...account.launcher.slice(1), 'test', '-x', executable]).status === 0) return { executable };
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-accounts-'));
  fs.chmodSync(copy, 0o755);
  const bundle = path.join(copy, path.basename(bundleDir()));
  // The built bundle links its runtime and resources into the build folder: copied as files.
  fs.cpSync(bundleDir(), bundle, { recursive: true, dereference: true });
  return { executable: path.join(bundle, 'Contents', 'MacOS', APP_NAME), copy };
}

// A console that fails to start leaves nothing running: its environment is cleaned up at once.
async function startConsole(options) {
  const env = await startEnvironment(options);
  let session;
  try {
    session = await env.startSession();
  } catch (error) {
    await env.cleanup();
    throw error;
  }
  const granted = await waitFor(
    async () => {
      const answer = await access(session);
      return answer.key && (await statusOn(answer.port, answer.key)).status === 200 && answer;
    },
    { timeout: START_TIMEOUT, what: 'the console to hand out a key its manager accepts' },
  );
  return { env, session, granted };
}

describe('two accounts, each with its own console', { skip: process.getuid() !== 0 && 'needs root to act as another account' }, () => {
  let first;
  let second;
  let reachable;
  before(async () => {
    reachable = reachableExecutable(NOBODY);
    first = await startConsole();
    second = await startConsole({ account: NOBODY, executable: reachable.executable });
  });
  after(async () => {
    await first?.env.cleanup();
    await second?.env.cleanup();
    if (reachable?.copy) fs.rmSync(reachable.copy, { recursive: true, force: true });
  });

  it("reports the second account's own port, and each key opens its own service alone", async () => {
    assert.equal(first.granted.port, FIRST_CHOICE);
    assert.notEqual(second.granted.port, FIRST_CHOICE);
    assert.equal(readFile(second.env, 'service-port'), String(second.granted.port));
    const portFile = fs.statSync(path.join(agentFolder(second.env), 'service-port'));
    assert.deepEqual([portFile.uid, portFile.mode & 0o777], [NOBODY.uid, 0o600]);
    assert.equal(first.granted.key, readFile(first.env, 'service-key'));
    assert.equal(second.granted.key, readFile(second.env, 'service-key'));

    assert.equal((await statusOn(FIRST_CHOICE, second.granted.key)).status, 401);
    assert.equal((await statusOn(second.granted.port, first.granted.key)).status, 401);
    const own = await Promise.all([first, second].map(({ granted }) => statusOn(granted.port, granted.key)));
    assert.notEqual(own[0].body.device.id, own[1].body.device.id);

    // Each window shows its own Agent's device, and neither shows the port-held banner.
    for (const [index, { session }] of [first, second].entries()) {
      const id = own[index].body.device.id;
      await waitFor(async () => (await pageText(session)).includes(id), {
        timeout: START_TIMEOUT,
        what: `window ${index + 1} to show its device ${id}`,
      });
      assert.equal((await session.driver.findElements(By.css('.service-banner'))).length, 0);
    }
    const otherId = (index) => own[1 - index].body.device.id;
    for (const [index, { session }] of [first, second].entries()) {
      assert.ok(!(await pageText(session)).includes(otherId(index)));
    }
  });

  it("refuses the key on either port while the other account's program listens there", async () => {
    const cases = [
      { console: first, port: () => second.granted.port, holder: 'nobody' },
      { console: second, port: () => FIRST_CHOICE, holder: 'root', account: NOBODY },
    ];
    for (const c of cases) {
      const { env, session, granted } = c.console;
      namePort(env, c.port(), c.account);
      assert.deepEqual(await access(session), {
        refused: 'port-held',
        message: `本机服务端口 ${c.port()} 已被其他账户（${c.holder}）的程序占用，Agent 无法启动。`,
      });
      namePort(env, granted.port, c.account);
      assert.deepEqual(await access(session), granted);
    }
  });
});
