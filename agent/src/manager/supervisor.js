'use strict';
// Runs the Agent as a child process with an IPC channel: starts, stops and restarts it on request,
// restarts it with a capped back-off when it dies unexpectedly, and feeds its output to the log.
// An Agent that cannot be started at all (its program is gone, say after the application was
// removed under it) is a failure with a reason, and is not tried again until asked. A start that
// fails for want of a resource the system may have again soon (descriptors, processes, memory) is
// tried again with the same back-off as after a crash.
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { lineSplitter } = require('./log');

const STOP_GRACE_MS = 5000;
const RESTART_DELAYS_MS = [1000, 2000, 5000, 10000, 30000];
const STABLE_AFTER_MS = 60000;
// Errors of a system short of descriptors, processes or memory for a moment.
const TRANSIENT_START_ERRORS = new Set(['EMFILE', 'ENFILE', 'EAGAIN', 'ENOMEM']);

// Why the Agent cannot be started, in the words the activities show.
function startFailureReason(err, program) {
  if (err.code === 'ENOENT') return `找不到程序 ${err.path || program}，请重新安装应用`;
  if (err.code === 'EACCES') return `没有权限运行 ${err.path || program}`;
  if (TRANSIENT_START_ERRORS.has(err.code)) return `系统资源暂时不足（${err.code}）`;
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
  onStartRetry = () => {},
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

  // Resolves: the Agent is still wanted and is started again after the back-off.
  const notStarted = (err, program) => {
    if (!TRANSIENT_START_ERRORS.has(err.code)) return failed(err, program);
    const reason = startFailureReason(err, program);
    const delay = scheduleRestart(`cannot start the Agent (${err.message})`);
    onStartRetry(reason, delay);
    return Promise.resolve();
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
      return notStarted(err, execPath);
    }
    // Not started (the runtime or the folder is gone, no descriptor left): the reason comes as an
    // 'error' event.
    if (proc.pid === undefined) {
      return new Promise((resolve, reject) => proc.once('error', (err) => notStarted(err, execPath).then(resolve, reject)));
    }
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
        scheduleRestart('Agent stopped unexpectedly');
      }
    });
    return Promise.resolve();
  };

  // Gives the delay after which the Agent is started again.
  const scheduleRestart = (why) => {
    if (restartTimer || !wanted) return 0;
    const delay = RESTART_DELAYS_MS[Math.min(crashes, RESTART_DELAYS_MS.length - 1)];
    crashes++;
    log.warn(`${why}; starting it again in ${delay / 1000} s`);
    // A failure there is reported through onStartFailed.
    restartTimer = setTimeout(() => launch().catch(() => {}), delay);
    return delay;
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
    // Not running, and to be started again after the back-off (after a crash or a start that
    // found the system short of resources).
    get restarting() {
      return child === null && wanted && restartTimer !== null;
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
