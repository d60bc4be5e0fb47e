'use strict';
// Runs the Agent as a child process with an IPC channel: starts, stops and restarts it on request,
// restarts it with a capped back-off when it dies unexpectedly, and feeds its output to the log.
// An Agent that cannot be started at all (its program is gone, say after the application was
// removed under it) is a failure with a reason, and is not tried again until asked.
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { lineSplitter } = require('./log');

const STOP_GRACE_MS = 5000;
const RESTART_DELAYS_MS = [1000, 2000, 5000, 10000, 30000];
const STABLE_AFTER_MS = 60000;

// Why the Agent cannot be started, in the words the activities show.
function startFailureReason(err, program) {
  if (err.code === 'ENOENT') return `找不到程序 ${err.path || program}，请重新安装应用`;
  if (err.code === 'EACCES') return `没有权限运行 ${err.path || program}`;
  return err.message;
}

// `refuseStart`, when given, is asked before every start (a restart after a crash too): a text
// there keeps the Agent stopped.
function createSupervisor({
  execPath,
  entry,
  env,
  cwd,
  log,
  onMessage,
  onExit,
  onStartFailed = () => {},
  refuseStart = () => null,
}) {
  let child = null;
  let wanted = false;
  let crashes = 0;
  let restartTimer = null;
  let startedAt = 0;
  let stopping = null;

  const send = (msg) => {
    if (child && child.connected) child.send(msg);
  };

  // Nothing more is tried: a missing program does not come back by itself.
  const failed = (err, program) => {
    wanted = false;
    const reason = startFailureReason(err, program);
    log.error(`cannot start the Agent: ${reason}`);
    onStartFailed(reason);
    return Promise.reject(new Error(reason));
  };

  // Resolves once the Agent's process runs; rejects with the reason when it cannot be started.
  const launch = () => {
    restartTimer = null;
    if (!wanted || child) return Promise.resolve();
    if (refuseStart()) {
      wanted = false;
      return Promise.resolve();
    }
    // The runtime would start, fail to load a missing program and end: a crash to restart for ever.
    if (!fs.existsSync(entry)) return failed(Object.assign(new Error('missing'), { code: 'ENOENT', path: entry }), entry);
    let proc;
    try {
      proc = spawn(execPath, [entry], { cwd, env, stdio: ['ignore', 'pipe', 'pipe', 'ipc'] });
    } catch (err) {
      return failed(err, execPath);
    }
    // Not started (the runtime or the folder is gone): the reason comes as an 'error' event.
    if (proc.pid === undefined) return new Promise((resolve, reject) => proc.once('error', (err) => failed(err, execPath).catch(reject)));
    child = proc;
    startedAt = Date.now();
    log.info(`Agent started (pid ${proc.pid})`);
    for (const stream of ['stdout', 'stderr']) {
      const split = lineSplitter((line) => log.agentLine(stream, line));
      proc[stream].on('data', (c) => split.push(c));
      proc[stream].on('end', () => split.end());
    }
    proc.on('message', (msg) => {
      try {
        onMessage(msg, send);
      } catch (err) {
        log.error(`message from the Agent not handled: ${err.message}`);
      }
    });
    proc.on('error', (err) => log.error(`Agent process error: ${err.message}`));
    proc.on('exit', (code, signal) => {
      if (child === proc) child = null;
      log.info(`Agent ended (${signal ? `signal ${signal}` : `exit code ${code}`})`);
      onExit({ expected: !wanted, code, signal });
      if (wanted) {
        if (Date.now() - startedAt > STABLE_AFTER_MS) crashes = 0;
        scheduleRestart();
      }
    });
    return Promise.resolve();
  };

  const scheduleRestart = () => {
    if (restartTimer || !wanted) return;
    const delay = RESTART_DELAYS_MS[Math.min(crashes, RESTART_DELAYS_MS.length - 1)];
    crashes++;
    log.warn(`Agent stopped unexpectedly; starting it again in ${delay / 1000} s`);
    // A failure there is reported through onStartFailed.
    restartTimer = setTimeout(() => launch().catch(() => {}), delay);
  };

  const stopChild = () => {
    if (!child) return Promise.resolve();
    if (stopping) return stopping;
    const proc = child;
    stopping = new Promise((resolve) => {
      const kill = setTimeout(() => {
        log.warn('Agent did not end after TERM; killing it');
        proc.kill('SIGKILL');
      }, STOP_GRACE_MS);
      proc.once('exit', () => {
        clearTimeout(kill);
        stopping = null;
        resolve();
      });
      proc.kill('SIGTERM');
    });
    return stopping;
  };

  return {
    get running() {
      return child !== null;
    },
    send,
    // Resolves once the Agent runs; rejects with the reason when it cannot be started.
    start() {
      wanted = true;
      crashes = 0;
      if (restartTimer) clearTimeout(restartTimer);
      return launch();
    },
    async stop() {
      wanted = false;
      if (restartTimer) clearTimeout(restartTimer);
      restartTimer = null;
      await stopChild();
    },
    async restart() {
      wanted = false;
      if (restartTimer) clearTimeout(restartTimer);
      restartTimer = null;
      await stopChild();
      wanted = true;
      crashes = 0;
      return launch();
    },
  };
}

module.exports = { createSupervisor };
