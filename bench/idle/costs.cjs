'use strict';
// What each kind of work of the shown, idle interface costs: the driven application, its window
// shown, the page's own timers cleared, then for SECONDS each: nothing (the floor); the console
// calls the polls make (manager_state, agent_key, installed_update at the polls' rates); the
// polls' fetches alone (status every 3 s and the extension list every 4 s, with the key asked for
// once). Per phase: CPU and wake-ups per second of the console, web and network processes, and the
// wake-ups per call or fetch above the floor.
//   node bench/idle/costs.cjs [BUILD_DIR] [--seconds 20]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const path = require('node:path');
const { setTimeout: delay } = require('node:timers/promises');

const { option, buildDirArgument, drivenExecutableIn } = require('../arguments.cjs');
const buildDir = buildDirArgument();
const SECONDS = Number(option('seconds', 20));
const executable = drivenExecutableIn(buildDir);
process.env.BWC_TRAY_HOST ??= path.join(buildDir, 'tests', 'e2e', 'bwc-test-tray-host');
const { startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const { SETTLE_SECONDS, CLEAR_TIMERS, processesOf, measure } = require('./run.cjs');

const call = (cmd) => `window.webkit.messageHandlers.bwc.postMessage(JSON.stringify({ cmd: '${cmd}', args: {} }))`;
const poll = (urlPath) => `fetch('http://127.0.0.1:43120${urlPath}', { cache: 'no-store', headers: { authorization: 'Bearer ' + window.benchKey } }).then((r) => r.json())`;
// Every 12 s: the status poll 4 times (manager_state, agent_key), the extension poll 3 times
// (agent_key), the installed-update notice 4 times.
const PHASES = [
  { name: 'nothing (floor)', script: '', perSecond: 0 },
  {
    name: 'the console calls of the polls',
    script: `setInterval(() => { ${call('manager_state')}; ${call('agent_key')}; ${call('installed_update')}; }, 3000);
             setInterval(() => { ${call('agent_key')}; }, 4000);`,
    perSecond: 3 / 3 + 1 / 4,
  },
  {
    name: 'the fetches of the polls',
    script: `setInterval(() => ${poll('/api/status')}, 3000); setInterval(() => ${poll('/api/extensions')}, 4000);`,
    perSecond: 1 / 3 + 1 / 4,
  },
];

(async () => {
  const env = await startEnvironment({ tray: true, executable });
  try {
    const session = await env.startSession();
    const { driver } = session;
    await waitFor(() => driver.executeScript("return !!document.querySelector('.device-card')"), { what: 'the Dashboard' });
    await driver.executeScript(CLEAR_TIMERS);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; ${call('agent_key')}.then((key) => { window.benchKey = key; done(); });`);
    const { console: app, 'web process': web, 'network process': network } = processesOf(session.appPid);
    await delay(SETTLE_SECONDS * 1000);
    const rows = [];
    let floor = null;
    for (const phase of PHASES) {
      await driver.executeScript(CLEAR_TIMERS);
      if (phase.script) await driver.executeScript(phase.script);
      await delay(3000);
      const m = await measure({ console: app, 'web process': web, 'network process': network }, SECONDS);
      const wakeUps = Object.values(m).reduce((sum, f) => sum + f.wakeUpsPerSecond, 0);
      const percent = Object.values(m).reduce((sum, f) => sum + f.percent, 0);
      floor ??= wakeUps;
      rows.push({
        phase: phase.name,
        'console %': m.console.percent.toFixed(2),
        'console wake-ups/s': m.console.wakeUpsPerSecond.toFixed(1),
        'web wake-ups/s': m['web process'].wakeUpsPerSecond.toFixed(1),
        'network wake-ups/s': m['network process'].wakeUpsPerSecond.toFixed(1),
        'all %': percent.toFixed(2),
        'all wake-ups/s': wakeUps.toFixed(1),
        'wake-ups per operation': phase.perSecond ? ((wakeUps - floor) / phase.perSecond).toFixed(1) : '',
      });
    }
    console.log(`The shown window, ${SECONDS} s per phase:`);
    console.table(rows);
  } finally {
    await env.cleanup();
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
