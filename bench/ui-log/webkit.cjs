'use strict';
// The log console in the application's own web view (WebKitGTK). A bench bundle (the built
// executable beside a stand-in manager that floods the live log, tests/e2e/standin_bundle.cjs) is started
// through WebKitWebDriver on a private Xvfb display by the end-to-end harness; one fresh start per
// measured run. Exports runWebKit(options) -> rows; run alone it prints them.
//   node bench/ui-log/webkit.cjs [BUILD_DIR]
// Port 43120 must be free: run.sh enters a private network namespace when it can.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require(path.join(__dirname, '../../tests/e2e/node_modules/selenium-webdriver'));
const { childProcesses, startEnvironment, waitFor } = require('../../tests/e2e/harness.cjs');
const { SERVICE, makeStandInBundle, standInHello: hello } = require('../../tests/e2e/standin_bundle.cjs');
const probes = require('./page-probes.cjs');

const CAP = 2000;

const TICKS_PER_SECOND = 100; // USER_HZ, the unit of /proc/<pid>/stat's CPU times

/** CPU time (user + system, ms) of the console's process and of its web process. */
function cpuTimes(appPid) {
  const ms = (pid) => {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
    } catch {
      return 0;
    }
  };
  const web = childProcesses(appPid).filter((p) => p.name.startsWith('WebKitWebProces'));
  return { console: ms(appPid), web: web.reduce((sum, p) => sum + ms(p.pid), 0) };
}

/** The web process's resident memory now and at its peak (MB), from /proc/<pid>/status. */
function webMemory(appPid) {
  const [web] = childProcesses(appPid).filter((p) => p.name.startsWith('WebKitWebProces'));
  if (!web) return { webRssMb: null, webPeakMb: null };
  const status = fs.readFileSync(`/proc/${web.pid}/status`, 'utf8');
  const mb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)?.[1]) / 1024;
  return { webRssMb: mb('VmRSS'), webPeakMb: mb('VmHWM') };
}

const call = (fn, ...args) => `return (${fn.toString()})(...arguments)`;

async function measure(env, mode, { rate, seconds, length, search }) {
  const session = await env.startSession();
  try {
    const { driver } = session;
    // The stand-in answering on the port must be this environment's own.
    const service = await waitFor(() => hello().catch(() => null), { timeout: 30000, what: 'the stand-in manager' });
    if (service.home !== env.home) throw new Error(`port 43120 is served by another process (HOME ${service.home}): run the bench in a private network namespace`);
    await waitFor(() => driver.executeScript("return document.querySelector('.device-card')?.textContent.includes('bench-device')"), {
      what: 'the Dashboard with the stand-in status',
    });
    await waitFor(async () => (await hello()).clients >= 1, { what: 'the live log connection' });
    if (mode === 'framed' || mode === 'search') await driver.findElement(By.css('button[title="查看原始日志"]')).click();
    if (mode === 'search') {
      const field = await waitFor(() => driver.findElements(By.css('.log-search input')).then((found) => found[0]), {
        what: 'the search field',
      });
      await field.sendKeys(search);
    }
    if (mode === 'naive') {
      const key = fs.readFileSync(path.join(env.home, '.brindlewood-console/service-key'), 'utf8');
      await driver.executeScript(call(probes.startNaiveConsole), `ws://127.0.0.1:43120/api/logs/live`, key);
      await waitFor(async () => (await hello()).clients >= 2, { what: 'the naive console connection' });
    }
    // An experiment's extra style sheet (BENCH_EXTRA_CSS), added to the page before the stream.
    if (process.env.BENCH_EXTRA_CSS) {
      await driver.executeScript('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.append(s);', process.env.BENCH_EXTRA_CSS);
    }
    const total = rate * seconds;
    await driver.executeScript(call(probes.startFrameProbe), `bench line ${total} `);
    const cpuBefore = cpuTimes(session.appPid);
    const flooding = fetch(`${SERVICE}/standin/flood?rate=${rate}&seconds=${seconds}&length=${length}`, { method: 'POST' }).then((r) => r.json());
    if (mode === 'framed' || mode === 'search') {
      const press = async (label) => driver.findElement(By.xpath(`//div[@class="log-actions"]/button[normalize-space()="${label}"]`)).click();
      await probes.pressPauseMidway(seconds, {
        run: (fn, ...args) => driver.executeScript(call(fn), ...args),
        press,
        waitFor: (check, what) => waitFor(check, { timeout: 20000, what }),
      });
    }
    const flood = await flooding;
    if (mode === 'closed') await driver.findElement(By.css('button[title="查看原始日志"]')).click();
    await waitFor(() => driver.executeScript('return window.benchProbe.shownAt'), {
      timeout: 15000,
      interval: 200,
      what: 'the last line on screen',
    }).catch(() => {});
    const cpuAfter = cpuTimes(session.appPid);
    const memory = webMemory(session.appPid);
    const result = await driver.executeScript(call(probes.readFrameProbe), flood.startedAt, flood.endedAt, mode !== 'closed', total, CAP);
    // The CPU the web process and the console's own process (which draws the web process's frames
    // into the window) spent from the stream's start to the catch-up: the work the whole stream
    // cost, which a busy machine stretches in time but hardly changes.
    const cpu = {
      webCpuSeconds: (cpuAfter.web - cpuBefore.web) / 1000,
      consoleCpuSeconds: (cpuAfter.console - cpuBefore.console) / 1000,
    };
    return { ...cpu, ...memory, mode, sendSeconds: (flood.endedAt - flood.startedAt) / 1000, ...result };
  } finally {
    await session.quit();
  }
}

/**
 * `builds` are [{label, buildDir, modes}] (modes: the build's own, if not all): with two (before and after), their runs alternate, so that both
 * meet the same load. The search mode types `search` into the search field before the stream.
 */
async function runWebKit({ builds, modes, rate, seconds, runs, length = 0, search = '' }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-bench-webkit-'));
  const envs = [];
  try {
    for (const [index, { label, buildDir, modes: own }] of builds.entries()) {
      // The driven build: WebDriver needs --automation, which the application's own build refuses.
      const folder = path.join(root, String(index));
      fs.mkdirSync(folder);
      const executable = makeStandInBundle(path.join(buildDir, 'driven', 'Brindlewood Console.app'), folder);
      envs.push({ label, modes: own ?? modes, env: await startEnvironment({ executable }) });
    }
    const rows = [];
    for (let run = 0; run < runs; run += 1) {
      for (const { label, modes: own, env } of envs) {
        for (const mode of own) {
          rows.push({ build: label, engine: 'WebKitGTK (application)', ...(await measure(env, mode, { rate, seconds, length, search })) });
        }
      }
    }
    return rows;
  } finally {
    for (const { env } of envs) await env.cleanup();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

module.exports = { runWebKit, webMemory };

if (require.main === module) {
  const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '../../build'));
  runWebKit({ builds: [{ label: 'this', buildDir }], modes: ['closed', 'framed', 'naive'], rate: 10000, seconds: 10, runs: 1 }).then(
    (rows) => console.table(rows),
    (error) => {
      console.error(error);
      process.exitCode = 1;
    },
  );
}
