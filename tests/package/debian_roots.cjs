'use strict';
// Debian releases other than this machine's, for the package's tests: apt sources for another
// release taken from the machine's own (same mirrors and keys, the suite renamed), a private apt
// state on such sources, and minimal roots made with mmdebstrap, kept between runs in the user's
// cache folder and run in namespaces of their own (in-root.sh). Every download goes to Debian's
// mirror: the tests that use this module carry the ctest label `network`.

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

// The releases the package is built for: built on the first, it installs on each of them.
const DEBIAN_RELEASES = [
  { version: 12, suite: 'bookworm' },
  { version: 13, suite: 'trixie' },
];
const IN_ROOT = path.join(__dirname, 'in-root.sh');
const DEBIAN_KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const LOCAL_CAS = '/usr/local/share/ca-certificates';
const OS_RELEASE = '/etc/os-release';
const COPY_PREFIX = 'bwc-debian-root-';
const APT_SOURCES = '/etc/apt/sources.list';
const APT_SOURCE_PARTS = '/etc/apt/sources.list.d';

function cacheDir() {
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'brindlewood-console-tests');
}

function machineCodename() {
  const match = /^VERSION_CODENAME=("?)([a-z]+)\1$/m.exec(fs.readFileSync(OS_RELEASE, 'utf8'));
  if (!match) throw new Error(`no VERSION_CODENAME in ${OS_RELEASE}`);
  return match[2];
}

// ---- The machine's apt sources -----------------------------------------------------------------

// The paragraphs of a deb822 file as {field: value}; a continued value keeps its lines (each
// without its first space), comments are left out.
function deb822Paragraphs(text) {
  const paragraphs = [];
  let fields = null;
  let last;
  for (const line of text.split('\n')) {
    if (line.startsWith('#')) continue;
    if (!line.trim()) {
      fields = null;
      continue;
    }
    if (/^\s/.test(line) && fields && last) {
      fields[last] += `\n${line.slice(1)}`;
      continue;
    }
    const match = /^([A-Za-z0-9-]+):\s*(.*)$/.exec(line);
    if (!match) throw new Error(`not a deb822 line: ${line}`);
    if (!fields) paragraphs.push((fields = {}));
    fields[(last = match[1].toLowerCase())] = match[2].trim();
  }
  return paragraphs;
}

// One-line entries: `deb [option=value ...] URI SUITE COMPONENT...`, as deb822 fields.
function oneLineEntries(text) {
  const entries = [];
  for (const raw of text.split('\n')) {
    const line = raw.replace(/#.*/, '').trim();
    const match = /^(deb|deb-src)\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s*(.*)$/.exec(line);
    if (!match) continue;
    const options = Object.fromEntries((match[2] || '').trim().split(/\s+/).filter(Boolean).map((o) => o.split('=')));
    entries.push({
      types: match[1],
      uris: match[3],
      suites: match[4],
      components: match[5],
      ...(options['signed-by'] && { 'signed-by': options['signed-by'] }),
    });
  }
  return entries;
}

// Every source entry apt reads on this machine, as deb822 fields.
function machineSourceEntries() {
  const entries = [];
  const parts = fs.existsSync(APT_SOURCE_PARTS) ? fs.readdirSync(APT_SOURCE_PARTS).sort() : [];
  if (fs.existsSync(APT_SOURCES)) entries.push(...oneLineEntries(fs.readFileSync(APT_SOURCES, 'utf8')));
  for (const name of parts) {
    const file = path.join(APT_SOURCE_PARTS, name);
    if (name.endsWith('.list')) entries.push(...oneLineEntries(fs.readFileSync(file, 'utf8')));
    if (name.endsWith('.sources')) entries.push(...deb822Paragraphs(fs.readFileSync(file, 'utf8')));
  }
  return entries.filter((entry) => (entry.enabled || 'yes') !== 'no');
}

// The machine's Debian sources with `suite` in place of the machine's release (bookworm-security
// becomes trixie-security), as a deb822 text; entries for other archives are left out. An entry
// that names no key is checked against Debian's archive keyring.
function debianSources(suite) {
  const codename = machineCodename();
  const paragraphs = [];
  for (const entry of machineSourceEntries()) {
    if (!(entry.types || '').split(/\s+/).includes('deb')) continue;
    const suites = entry.suites
      .split(/\s+/)
      .filter((s) => s === codename || s.startsWith(`${codename}-`))
      .map((s) => suite + s.slice(codename.length));
    if (!suites.length) continue;
    const signedBy = (entry['signed-by'] || DEBIAN_KEYRING).replace(/\n/g, '\n ');
    paragraphs.push(
      [`Types: deb`, `URIs: ${entry.uris}`, `Suites: ${suites.join(' ')}`, `Components: ${entry.components}`, `Signed-By: ${signedBy}`].join('\n'),
    );
  }
  if (!paragraphs.length) throw new Error(`no Debian source for ${codename} among the machine's apt sources`);
  return `${paragraphs.join('\n\n')}\n`;
}

// ---- Running tools -----------------------------------------------------------------------------

// Runs a tool to its end; gives {status, stdout, stderr, output} (output: both, in arrival order).
// With `onLine`, standard output goes line by line to it instead. The tool is killed should this
// process end first (setpriv --pdeathsig), or after `timeout` ms.
function runTool(file, args, { input, timeout = 600_000, onLine } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('setpriv', ['--pdeathsig', 'KILL', file, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    const result = { stdout: '', stderr: '', output: '' };
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeout);
    for (const name of onLine ? ['stderr'] : ['stdout', 'stderr']) {
      child[name].setEncoding('utf8');
      child[name].on('data', (text) => {
        result[name] += text;
        result.output += text;
      });
    }
    if (onLine) readline.createInterface({ input: child.stdout }).on('line', onLine);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      if (timedOut) result.output += `\n[${file} killed after ${timeout} ms]`;
      resolve({ ...result, status: status ?? signal });
    });
    child.stdin.end(input ?? '');
  });
}

async function mustRun(file, args, options) {
  const result = await runTool(file, args, options);
  if (result.status !== 0) throw new Error(`${file} ${args.join(' ')} failed (${result.status}):\n${result.output}`);
  return result;
}

const commandExists = (name) => spawnSync('sh', ['-c', 'command -v "$1"', 'sh', name]).status === 0;

// Why roots cannot be made and run here, or null when they can.
function rootsUnavailable() {
  if (process.getuid() !== 0) return 'needs root: it makes a Debian root with mmdebstrap and mounts inside it';
  for (const [command, debian] of [['mmdebstrap', 'mmdebstrap'], ['chroot', 'coreutils'], ['unshare', 'util-linux'], ['setpriv', 'util-linux'], ['ip', 'iproute2']]) {
    if (!commandExists(command)) return `needs ${command} (Debian package ${debian})`;
  }
  const probe = spawnSync('unshare', ['--mount', '--pid', '--fork', '--uts', '--net', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) return `cannot make namespaces here: ${probe.stderr.trim() || `unshare ended with ${probe.status}`}`;
  return null;
}

// ---- A private apt state -----------------------------------------------------------------------

// apt on `suite`'s sources in a folder of its own, nothing installed; the machine's apt state and
// configuration are neither read for sources nor written. `apt(tool, args)` runs apt-get or
// apt-cache on it; `remove()` deletes the folder.
async function privateApt(suite) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `bwc-apt-${suite}-`));
  for (const sub of ['lists/partial', 'cache/archives/partial', 'sources.list.d', 'preferences.d']) {
    fs.mkdirSync(path.join(dir, sub), { recursive: true });
  }
  fs.writeFileSync(path.join(dir, 'sources.list.d', `debian-${suite}.sources`), debianSources(suite));
  const options = Object.entries({
    'Dir::State::Lists': path.join(dir, 'lists'),
    'Dir::State::status': '/dev/null',
    'Dir::Cache': path.join(dir, 'cache'),
    'Dir::Etc::SourceList': '/dev/null',
    'Dir::Etc::SourceParts': path.join(dir, 'sources.list.d'),
    'Dir::Etc::PreferencesParts': path.join(dir, 'preferences.d'),
    'Debug::NoLocking': '1',
    'APT::Sandbox::User': 'root',
    'Acquire::Languages': 'none',
  }).flatMap(([name, value]) => ['-o', `${name}=${value}`]);
  const state = {
    apt: (tool, args, runOptions) => runTool(tool, [...options, ...args], runOptions),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
  try {
    await mustRun('apt-get', [...options, '-q', 'update']);
  } catch (error) {
    state.remove();
    throw error;
  }
  return state;
}

// ---- Minimal roots, cached ---------------------------------------------------------------------

const isAlive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
};

// A name part that says which process made a folder: the process's id and its process
// namespace's, so that a folder of a process in another namespace is never taken for abandoned.
const ownerTag = (pid = process.pid) => `${/\[(\d+)\]/.exec(fs.readlinkSync('/proc/self/ns/pid'))[1]}-${pid}`;

// Folders named `<prefix><owner tag>…` whose process has ended without removing them (killed).
function removeAbandoned(dir, prefix) {
  for (const name of fs.readdirSync(dir)) {
    const match = /^(\d+-(\d+))/.exec(name.startsWith(prefix) ? name.slice(prefix.length) : '');
    if (match && match[1] === ownerTag(match[2]) && !isAlive(Number(match[2]))) {
      fs.rmSync(path.join(dir, name), { recursive: true, force: true });
    }
  }
}

// The local certificate authorities to trust in a root whose apt goes to an https mirror (on a
// machine whose traffic passes a TLS-inspecting proxy, its authority is there).
function localAuthorities() {
  if (!fs.existsSync(LOCAL_CAS)) return [];
  return fs
    .readdirSync(LOCAL_CAS)
    .filter((name) => name.endsWith('.crt'))
    .map((name) => path.join(LOCAL_CAS, name));
}

// A minimal root of `suite` (mmdebstrap --variant=minbase) with `packages`, from the machine's
// mirrors, made once per suite, package list and sources, and kept under the cache folder. It is
// built in a temporary folder and renamed into place, so a root there is always complete; the
// caller must never change it (see freshCopy). Gives {dir, built}.
async function cachedRoot(suite, packages) {
  const sources = debianSources(suite);
  const https = /^URIs:.*https:/m.test(sources);
  const authorities = https ? localAuthorities() : [];
  const included = [...new Set([...packages, ...(https ? ['ca-certificates'] : [])])].sort();
  const key = crypto
    .createHash('sha256')
    .update(JSON.stringify({ suite, variant: 'minbase', included, sources, authorities: authorities.map((f) => fs.readFileSync(f, 'utf8')) }))
    .digest('hex')
    .slice(0, 16);
  const parent = path.join(cacheDir(), 'roots');
  const dir = path.join(parent, `debian-${suite}-${key}`);
  if (fs.existsSync(dir)) return { dir, built: false };

  fs.mkdirSync(parent, { recursive: true });
  const prefix = `.${path.basename(dir)}.`;
  removeAbandoned(parent, prefix);
  const building = path.join(parent, `${prefix}${ownerTag()}.tmp`);
  const quoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  const hooks = authorities.length
    ? [`--customize-hook=cp -- ${authorities.map(quoted).join(' ')} "$1${LOCAL_CAS}/"`, '--customize-hook=chroot "$1" update-ca-certificates']
    : [];
  // In namespaces of its own: whatever mmdebstrap mounts goes with it, even if it is killed. The
  // package lists stay in the root, so that apt in a copy only has to bring them up to date.
  const args = ['--mount', '--propagation', 'private', '--pid', '--fork', '--kill-child', '--mount-proc',
    'mmdebstrap', '--variant=minbase', `--include=${included.join(',')}`, '--skip=cleanup/apt/lists', ...hooks,
    suite, building, '-'];
  try {
    await mustRun('unshare', args, { input: sources, timeout: 1_200_000 });
    fs.writeFileSync(`${dir}.json`, `${JSON.stringify({ suite, included, sources, made: new Date().toISOString() }, null, 2)}\n`);
    fs.renameSync(building, dir);
  } catch (error) {
    fs.rmSync(building, { recursive: true, force: true });
    // Another run made the same root meanwhile.
    if (['ENOTEMPTY', 'EEXIST'].includes(error.code) && fs.existsSync(dir)) return { dir, built: false };
    throw error;
  }
  return { dir, built: true };
}

// A copy of a cached root in a temporary folder, for one run to change as it likes, with the
// machine's current name server. Copies that killed runs left behind are removed first; a copy is
// never a mount point outside the namespaces that run in it, so removing it reaches nothing else.
// Gives {dir, remove()}.
async function freshCopy(root) {
  removeAbandoned(os.tmpdir(), COPY_PREFIX);
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), `${COPY_PREFIX}${ownerTag()}-`));
  const dir = path.join(parent, 'root');
  await mustRun('cp', ['-a', '--reflink=auto', root, dir]);
  // Removed first: a link there would lead the copy out of the root.
  fs.rmSync(path.join(dir, 'etc/resolv.conf'), { force: true });
  fs.copyFileSync('/etc/resolv.conf', path.join(dir, 'etc/resolv.conf'));
  return { dir, remove: () => fs.rmSync(parent, { recursive: true, force: true }) };
}

// Runs `command` (an array) as root inside `root` (in-root.sh): `net` gives it a network of its own
// with only loopback, `hostname` a host name of its own. Gives {status, stdout, stderr, output}.
function runInRoot(root, command, { net = false, hostname, timeout } = {}) {
  const options = [...(net ? ['--net'] : []), ...(hostname ? ['--hostname', hostname] : [])];
  return runTool(IN_ROOT, [...options, root, ...command], { timeout });
}

module.exports = {
  DEBIAN_RELEASES,
  machineCodename,
  debianSources,
  privateApt,
  rootsUnavailable,
  cachedRoot,
  freshCopy,
  runInRoot,
  runTool,
};
