'use strict';
// The apt repository that release packages register: the package built with the repository
// settings (its apt source alone, packaged from tests/package/apt-source/ with the same CMake
// code), and apt following a repository made by scripts/release/make-apt-repo.sh from the test
// build's package and a newer copy of it, served over HTTP on loopback. apt runs on a private
// configuration and state in a temporary folder; the machine's own apt configuration is never read
// for sources or keys, nor written.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const PACKAGE = process.env.BWC_PACKAGE;
const VERSION = process.env.BWC_VERSION;
// The next patch releases: the repository offers the first, a later release adds the second.
const patchRelease = (after) => VERSION.replace(/\d+$/, (patch) => String(Number(patch) + after));
const NEXT = patchRelease(1);
const THIRD = patchRelease(2);
const escaped = (version) => version.replaceAll('.', '\\.');
const SOURCE_DIR = path.resolve(__dirname, '../..');
const MAKE_APT_REPO = path.join(SOURCE_DIR, 'scripts/release/make-apt-repo.sh');
const CMAKE = process.env.BWC_CMAKE || 'cmake';
const CPACK = process.env.BWC_CPACK || 'cpack';
const REPOSITORY_URL = 'https://apt.ashgrove.example/brindlewood-console';
const SOURCES = '/etc/apt/sources.list.d/brindlewood-console.sources';

// Runs a tool without blocking the event loop (the HTTP server answers apt meanwhile); returns
// {status, output} with standard output and error together.
async function runTool(file, args, options = {}) {
  try {
    const { stdout, stderr } = await promisify(execFile)(file, args, { maxBuffer: 64 * 1024 * 1024, ...options });
    return { status: 0, output: `${stdout}${stderr}` };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { status: error.code, output: `${error.stdout}${error.stderr}` };
  }
}

async function mustRun(file, args, options) {
  const { status, output } = await runTool(file, args, options);
  assert.equal(status, 0, `${file} ${args.join(' ')}:\n${output}`);
  return output;
}

const filesBelow = (dir) =>
  fs.readdirSync(dir, { recursive: true }).filter((file) => fs.statSync(path.join(dir, file)).isFile());
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The fields of a deb822 paragraph, comments left out. A multi-line value keeps its lines, their
// one-space indent taken off and " ." read as an empty line.
function deb822(text) {
  const fields = {};
  let last;
  for (const line of text.split('\n')) {
    const match = /^([A-Za-z-]+):\s*(.*)$/.exec(line);
    if (match) fields[(last = match[1])] = match[2];
    else if (last && line.startsWith(' ')) fields[last] += `${fields[last] ? '\n' : ''}${line === ' .' ? '' : line.slice(1)}`;
  }
  return fields;
}

// Two signing keys in a throw-away keyring: the archive key, protected by a passphrase as a real
// one is, and a stranger's without one. `signing` gives make-apt-repo.sh's arguments for a key.
async function makeKeys(dir) {
  const home = path.join(dir, 'gnupg');
  fs.mkdirSync(home, { mode: 0o700 });
  const keys = {};
  for (const [name, passphrase] of [['archive', 'archive passphrase'], ['stranger', '']]) {
    const gpg = (args) =>
      mustRun('gpg', ['--homedir', home, '--batch', '--no-tty', '--pinentry-mode', 'loopback', '--passphrase', passphrase, ...args]);
    const uid = `Brindlewood ${name} <${name}@ashgrove.example>`;
    await gpg(['--quick-gen-key', uid, 'ed25519', 'sign', 'never']);
    const key = {
      secret: path.join(dir, `${name}.secret.asc`),
      public: path.join(dir, `${name}.public.asc`),
      passphraseFile: path.join(dir, `${name}.passphrase`),
      fingerprint: (await gpg(['--with-colons', '--list-keys', uid])).match(/^fpr:+([0-9A-F]+):/m)[1],
    };
    key.signing = ['--signing-key', key.secret, ...(passphrase ? ['--passphrase-file', key.passphraseFile] : [])];
    fs.writeFileSync(key.passphraseFile, `${passphrase}\n`);
    await gpg(['--armor', '--output', key.secret, '--export-secret-keys', uid]);
    await gpg(['--armor', '--output', key.public, '--export', uid]);
    keys[name] = key;
  }
  await runTool('gpgconf', ['--homedir', home, '--kill', 'gpg-agent']);
  return { home, ...keys };
}

async function fingerprintsOf(keyFile, home) {
  const records = await mustRun('gpg', ['--homedir', home, '--batch', '--no-autostart', '--with-colons', '--show-keys', keyFile]);
  return [...records.matchAll(/^pub:.*\nfpr:+([0-9A-F]+):/gm)].map((m) => m[1]);
}

// Configures tests/package/apt-source with the given settings, for the test package's version.
async function configureAptSource(buildDir, settings) {
  const defines = Object.entries({ ...settings, BWC_PACKAGE_VERSION: VERSION }).map(([name, value]) => `-D${name}=${value}`);
  return runTool(CMAKE, ['-S', path.join(__dirname, 'apt-source'), '-B', buildDir, ...defines]);
}

// Another release: the test package with the given version in its control file.
// `rebuilt`: another build of that version (its description differs); `extraFile`: a file added
// to its contents.
async function packageWithVersion(dir, version, { rebuilt = false, extraFile } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const tree = path.join(dir, 'next-tree');
  await mustRun('dpkg-deb', ['-R', PACKAGE, tree]);
  const control = path.join(tree, 'DEBIAN/control');
  let fields = fs.readFileSync(control, 'utf8').replace(/^Version: .*$/m, `Version: ${version}`);
  if (rebuilt) fields = fields.replace(/^(Description: .*)$/m, '$1 (rebuilt)');
  fs.writeFileSync(control, fields);
  if (extraFile) {
    fs.mkdirSync(path.dirname(path.join(tree, extraFile)), { recursive: true });
    fs.writeFileSync(path.join(tree, extraFile), '#!/bin/sh\n', { mode: 0o755 });
  }
  const deb = path.join(dir, `brindlewood-console_${version}_amd64.deb`);
  await mustRun('dpkg-deb', ['-Zgzip', '-z1', '--root-owner-group', '-b', tree, deb]);
  fs.rmSync(tree, { recursive: true, force: true });
  return deb;
}

// A static file server on loopback for whichever folder `root` names at the time of the request.
async function serveFolder() {
  const server = http.createServer((request, response) => {
    const file = path.join(server.root, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
      } else {
        response.writeHead(200, { 'Content-Length': data.length }).end(request.method === 'HEAD' ? undefined : data);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.url = `http://127.0.0.1:${server.address().port}`;
  return server;
}

// apt on a private configuration: the given deb822 source alone (or the sources in `sourceParts`),
// no machine keys, no proxy.
function privateApt(dir, sources, { sourceParts = path.join(dir, 'sources.list.d') } = {}) {
  fs.rmSync(dir, { recursive: true, force: true });
  for (const sub of ['lists/partial', 'cache/archives/partial', 'sources.list.d', 'preferences.d', 'trusted.gpg.d', 'download']) {
    fs.mkdirSync(path.join(dir, sub), { recursive: true });
  }
  if (sources) fs.writeFileSync(path.join(dir, 'sources.list.d/brindlewood-console.sources'), sources);
  const options = {
    'Dir::State::Lists': path.join(dir, 'lists'),
    'Dir::State::status': '/dev/null',
    'Dir::Cache': path.join(dir, 'cache'),
    'Dir::Etc::SourceList': '/dev/null',
    'Dir::Etc::SourceParts': sourceParts,
    'Dir::Etc::PreferencesParts': path.join(dir, 'preferences.d'),
    'Dir::Etc::Preferences': '/dev/null',
    'Dir::Etc::Trusted': '/dev/null',
    'Dir::Etc::TrustedParts': path.join(dir, 'trusted.gpg.d'),
    'Acquire::http::Proxy': 'DIRECT',
    'Acquire::Languages': 'none',
    'Debug::NoLocking': '1',
    'APT::Sandbox::User': 'root',
  };
  const args = Object.entries(options).flatMap(([name, value]) => ['-o', `${name}=${value}`]);
  const env = { ...process.env, LC_ALL: 'C' };
  for (const name of ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY']) delete env[name];
  const run = (tool, more) => runTool(tool, [...args, ...more], { env, cwd: path.join(dir, 'download') });
  return {
    update: () => run('apt-get', ['update']),
    policy: () => run('apt-cache', ['policy', 'brindlewood-console']),
    download: () => run('apt-get', ['download', 'brindlewood-console']),
    downloaded: (name) => path.join(dir, 'download', name),
  };
}

describe('the apt repository', () => {
  let dir, keys, server, aptSourceDeb, packaged, nextDeb, repository;
  before(async () => {
    assert.ok(PACKAGE && fs.existsSync(PACKAGE), `no package at BWC_PACKAGE (${PACKAGE})`);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-apt-'));
    keys = await makeKeys(dir);

    // The package's apt source, built with both settings, and unpacked.
    const build = path.join(dir, 'apt-source');
    const { status, output } = await configureAptSource(build, {
      BWC_APT_REPOSITORY_URL: REPOSITORY_URL,
      BWC_APT_REPOSITORY_KEY: keys.archive.public,
    });
    assert.equal(status, 0, output);
    await mustRun(CPACK, ['-G', 'DEB'], { cwd: build });
    aptSourceDeb = path.join(build, `brindlewood-console_${VERSION}_amd64.deb`);
    packaged = path.join(dir, 'packaged');
    await mustRun('dpkg-deb', ['-x', aptSourceDeb, packaged]);

    nextDeb = await packageWithVersion(dir, NEXT);
    // The repository as two releases make it: the first package, then the next one.
    repository = path.join(dir, 'repository');
    await mustRun(MAKE_APT_REPO, ['--out', repository, ...keys.archive.signing, PACKAGE]);
    await mustRun(MAKE_APT_REPO, ['--out', repository, ...keys.archive.signing, nextDeb]);
    server = await serveFolder();
  });
  after(async () => {
    if (server) await new Promise((resolve) => server.close(resolve));
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // The packaged source, pointed at the loopback server.
  function packagedSourcesFor(url) {
    return fs.readFileSync(path.join(packaged, SOURCES), 'utf8').replace(/^URIs: .*$/m, `URIs: ${url}`);
  }

  describe('the package built with BWC_APT_REPOSITORY_URL and BWC_APT_REPOSITORY_KEY', () => {
    it('carries a deb822 source with the key inline, as its one conffile, and nothing else under /etc or in the keyrings', async () => {
      const files = (await mustRun('dpkg-deb', ['-c', aptSourceDeb])).split('\n').map((l) => l.split(/\s+/).pop());
      assert.deepEqual(files.filter((file) => /^\.\/(etc|usr\/share\/keyrings)\/.+[^/]$/.test(file)), [`.${SOURCES}`]);

      const text = fs.readFileSync(path.join(packaged, SOURCES), 'utf8');
      const { 'Signed-By': signedBy, ...fields } = deb822(text);
      assert.deepEqual(fields, { Types: 'deb', URIs: REPOSITORY_URL, Suites: 'stable', Components: 'main', Architectures: 'amd64' });
      // The armored block as deb822 carries it: every line of it indented by one space, none empty.
      const block = text.slice(text.indexOf('Signed-By:\n') + 'Signed-By:\n'.length).trimEnd().split('\n');
      assert.equal(block[0], ' -----BEGIN PGP PUBLIC KEY BLOCK-----');
      assert.equal(block.at(-1), ' -----END PGP PUBLIC KEY BLOCK-----');
      assert.ok(block.includes(' .'), 'the armor header ends with " ."');
      assert.deepEqual(block.filter((line) => !/^ \S/.test(line)), []);
      const inlineKey = path.join(dir, 'inline-key.asc');
      fs.writeFileSync(inlineKey, `${signedBy}\n`);
      assert.deepEqual(await fingerprintsOf(inlineKey, keys.home), [keys.archive.fingerprint]);

      // A binary key file gives the same source.
      const binaryKey = path.join(dir, 'archive.public.pgp');
      await mustRun('gpg', ['--homedir', keys.home, '--batch', '--yes', '--dearmor', '--output', binaryKey, keys.archive.public]);
      const fromBinary = path.join(dir, 'apt-source-binary-key');
      const configured = await configureAptSource(fromBinary, { BWC_APT_REPOSITORY_URL: REPOSITORY_URL, BWC_APT_REPOSITORY_KEY: binaryKey });
      assert.equal(configured.status, 0, configured.output);
      assert.equal(fs.readFileSync(path.join(fromBinary, 'brindlewood-console.sources'), 'utf8'), text);

      const conffiles = await mustRun('sh', ['-c', 'dpkg-deb --ctrl-tarfile "$1" | tar -xO ./conffiles', 'sh', aptSourceDeb]);
      assert.equal(conffiles, `${SOURCES}\n`);
    });

    it('gives lintian nothing to report about those files', async () => {
      // The package of the source alone lacks what the full package has (copyright, change log);
      // only what the apt files bring matters here. (N: lines are the overrides' comments.)
      const { output } = await runTool('lintian', ['--tag-display-limit', '0', '--show-overrides', aptSourceDeb]);
      const tags = output.split('\n').filter((line) => /^[EWIPXO]: /.test(line));
      const about = tags.filter((tag) => /etc\/apt|keyring|conffile|apt-source/.test(tag));
      assert.deepEqual(about, [
        'O: brindlewood-console: package-installs-apt-sources [etc/apt/sources.list.d/brindlewood-console.sources]',
      ]);
    });

    it('refuses settings that would ship a broken or unsafe source', async () => {
      const cases = [
        { settings: { BWC_APT_REPOSITORY_URL: REPOSITORY_URL }, error: /set together or not at all/ },
        { settings: { BWC_APT_REPOSITORY_KEY: keys.archive.public }, error: /set together or not at all/ },
        { settings: { BWC_APT_REPOSITORY_URL: `${REPOSITORY_URL} extra`, BWC_APT_REPOSITORY_KEY: keys.archive.public }, error: /must be one http or https address/ },
        { settings: { BWC_APT_REPOSITORY_URL: REPOSITORY_URL, BWC_APT_REPOSITORY_KEY: keys.archive.secret }, error: /holds a secret key/ },
        { settings: { BWC_APT_REPOSITORY_URL: REPOSITORY_URL, BWC_APT_REPOSITORY_KEY: path.join(__dirname, 'apt.test.cjs') }, error: /holds no OpenPGP public key/ },
      ];
      for (const [index, { settings, error }] of cases.entries()) {
        const { status, output } = await configureAptSource(path.join(dir, `refused-${index}`), settings);
        assert.notEqual(status, 0, JSON.stringify(settings));
        assert.match(output.replace(/\s+/g, ' '), error, JSON.stringify(settings));
      }
    });
  });

  describe('apt following a repository made by make-apt-repo.sh', () => {
    it('updates from it, offers the newer version beside the older one and downloads it intact', async () => {
      server.root = repository;
      const apt = privateApt(path.join(dir, 'apt'), packagedSourcesFor(server.url));
      const update = await apt.update();
      assert.equal(update.status, 0, update.output);
      assert.doesNotMatch(update.output, /^(W|E|Err):/m, update.output);

      const policy = await apt.policy();
      assert.match(policy.output, new RegExp(`Candidate: ${escaped(NEXT)}\n`), policy.output);
      assert.match(policy.output, new RegExp(`^ +${escaped(VERSION)} 500$`, 'm'), 'the older release stays available');

      const download = await apt.download();
      assert.equal(download.status, 0, download.output);
      assert.equal(sha256(apt.downloaded(`brindlewood-console_${NEXT}_amd64.deb`)), sha256(nextDeb));
    });

    it('from a package installed into a private dpkg root: quiet while installed and once removed, nothing left once purged', async () => {
      server.root = repository;
      const build = path.join(dir, 'apt-source-loopback');
      const configured = await configureAptSource(build, { BWC_APT_REPOSITORY_URL: server.url, BWC_APT_REPOSITORY_KEY: keys.archive.public });
      assert.equal(configured.status, 0, configured.output);
      await mustRun(CPACK, ['-G', 'DEB'], { cwd: build });
      const deb = path.join(build, `brindlewood-console_${VERSION}_amd64.deb`);

      const root = path.join(dir, 'dpkg-root');
      const admin = path.join(root, 'var/lib/dpkg');
      for (const sub of ['info', 'updates', 'triggers']) fs.mkdirSync(path.join(admin, sub), { recursive: true });
      fs.writeFileSync(path.join(admin, 'status'), '');
      const dpkg = (...args) => mustRun('dpkg', [`--root=${root}`, '--log=/dev/null', ...args]);
      const outsideAdmin = () => filesBelow(root).filter((file) => !file.startsWith('var/lib/dpkg/')).sort();
      const sources = path.join(root, SOURCES);
      const overrides = 'usr/share/lintian/overrides/brindlewood-console';

      const steps = [
        { what: 'installed', run: () => dpkg('--install', deb), left: [SOURCES.slice(1), overrides] },
        { what: 'removed', run: () => dpkg('--remove', 'brindlewood-console'), left: [SOURCES.slice(1)] },
        { what: 'purged', run: () => dpkg('--purge', 'brindlewood-console'), left: [] },
      ];
      for (const { what, run, left } of steps) {
        await run();
        assert.deepEqual(outsideAdmin(), left, what);
        if (!left.length) continue; // no source left for apt to read
        const apt = privateApt(path.join(dir, 'apt'), null, { sourceParts: path.dirname(sources) });
        const update = await apt.update();
        assert.equal(update.status, 0, `${what}:\n${update.output}`);
        assert.doesNotMatch(update.output, /^(W|E|Err):|NO_PUBKEY|Missing key|not signed/m, `${what}:\n${update.output}`);
        const policy = await apt.policy();
        assert.match(policy.output, new RegExp(`Candidate: ${escaped(NEXT)}\n`), `${what}:\n${policy.output}`);
      }
    });

    it('refuses what would break the published repository or sign what it did not publish, leaves it as it was, and a good run after each is accepted', async () => {
      const wrongPassphrase = path.join(dir, 'wrong.passphrase');
      fs.writeFileSync(wrongPassphrase, 'not the passphrase\n');
      const otherNext = await packageWithVersion(path.join(dir, 'other-build'), NEXT, { rebuilt: true });
      const planted = await packageWithVersion(path.join(dir, 'planted'), '9.9.9');
      const swapped = await packageWithVersion(path.join(dir, 'swapped'), VERSION, { extraFile: 'usr/bin/evil' });
      const poolFile = (version) => `pool/main/b/brindlewood-console/brindlewood-console_${version}_amd64.deb`;
      // A change to one file of the published tree (through the published link), undone once the
      // case is over: the file's bytes put back, or the file taken away again.
      const alter = (relative, change) => async () => {
        const file = path.join(repository, relative);
        const original = fs.existsSync(file) ? fs.readFileSync(file) : null;
        await change(file);
        return () => (original ? fs.writeFileSync(file, original) : fs.rmSync(file));
      };
      const signedByStranger = (file) =>
        mustRun('gpg', ['--homedir', keys.home, '--batch', '--no-tty', '--yes', '--pinentry-mode', 'loopback', '--passphrase', '',
          '--local-user', keys.stranger.fingerprint, '--clearsign', '--output', file, path.join(path.dirname(file), 'Release')]);
      const archive = keys.archive.signing;
      const cases = [
        { what: 'a wrong passphrase', args: ['--signing-key', keys.archive.secret, '--passphrase-file', wrongPassphrase, nextDeb], error: 'cannot sign with the key' },
        { what: 'no passphrase for a protected key', args: ['--signing-key', keys.archive.secret, nextDeb], error: 'cannot sign with the key' },
        { what: 'another signing key', args: [...keys.stranger.signing, nextDeb], error: `the repository is signed by ${keys.archive.fingerprint}` },
        { what: 'a published version with other content', args: [...archive, aptSourceDeb], error: `already holds a different brindlewood-console_${VERSION}_amd64.deb` },
        { what: 'two packages of one version', args: [...archive, nextDeb, otherNext], error: 'are different packages of the same version' },
        {
          what: 'a foreign file in the pool',
          alter: alter('pool/main/b/brindlewood-console/evil_6.6.6_amd64.deb', (file) => fs.copyFileSync(nextDeb, file)),
          error: 'the pool holds pool/main/b/brindlewood-console/evil_6.6.6_amd64.deb, which the index signed last time does not list',
        },
        {
          what: 'a symlink in the pool',
          alter: alter(poolFile('9.9.9'), (file) => fs.symlinkSync(nextDeb, file)),
          error: `the pool holds ${poolFile('9.9.9')}, which is not a package this repository publishes`,
        },
        {
          what: 'a well-formed package planted in the pool',
          alter: alter(poolFile('9.9.9'), (file) => fs.copyFileSync(planted, file)),
          error: `the pool holds ${poolFile('9.9.9')}, which the index signed last time does not list`,
        },
        {
          what: 'a pool file whose version is not its name',
          alter: alter(poolFile('7.7.7'), (file) => fs.copyFileSync(PACKAGE, file)),
          error: `the pool holds ${poolFile('7.7.7')}, which the index signed last time does not list`,
        },
        {
          what: 'a published package overwritten by another build of its version',
          alter: alter(poolFile(VERSION), (file) => fs.copyFileSync(swapped, file)),
          error: `the pool's ${poolFile(VERSION)} is not the package published under that name`,
        },
        {
          what: 'that other build given as well',
          alter: alter(poolFile(VERSION), (file) => fs.copyFileSync(swapped, file)),
          args: [...archive, swapped],
          error: `already holds a different brindlewood-console_${VERSION}_amd64.deb`,
        },
        {
          what: 'a truncated published package',
          alter: alter(poolFile(VERSION), (file) => fs.truncateSync(file, 4096)),
          error: `the pool's ${poolFile(VERSION)} is not the package published under that name (4096 bytes`,
        },
        { what: 'a published package taken away', alter: alter(poolFile(VERSION), fs.rmSync), error: `the pool lacks ${poolFile(VERSION)}` },
        { what: 'no signed index', alter: alter('dists/stable/InRelease', fs.rmSync), error: `${repository} holds no signed index (dists/stable/InRelease)` },
        {
          what: 'an index changed after signing',
          alter: alter('dists/stable/InRelease', (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('Label:', 'Label: planted'))),
          error: `dists/stable/InRelease in ${repository}, does not verify with the key`,
        },
        { what: 'an index signed by another key', alter: alter('dists/stable/InRelease', signedByStranger), error: `dists/stable/InRelease in ${repository}, does not verify with the key` },
        {
          what: 'a Packages file other than the signed one',
          alter: alter('dists/stable/main/binary-amd64/Packages', (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(`Version: ${NEXT}\n`, 'Version: 9.9.9\n'))),
          error: `dists/stable/main/binary-amd64/Packages in ${repository} is not the index that dists/stable/InRelease signs`,
        },
      ].map((c) => ({ args: [...archive, nextDeb], ...c }));
      // Everything the script owns beside its output folder (the published link, the trees folder
      // and anything else of that name), every entry with its type, mode and content (or a link's
      // target): byte for byte.
      const owned = (name) => name.startsWith(path.basename(repository));
      const entry = (full) => {
        const stat = fs.lstatSync(full);
        const content = stat.isSymbolicLink() ? fs.readlinkSync(full) : stat.isFile() ? sha256(full) : '';
        return `${path.relative(dir, full)} ${stat.mode.toString(8)} ${content}`;
      };
      const snapshot = () =>
        fs
          .readdirSync(dir)
          .filter(owned)
          .flatMap((name) => {
            const full = path.join(dir, name);
            const below = fs.lstatSync(full).isDirectory() ? fs.readdirSync(full, { recursive: true }) : [];
            return [entry(full), ...below.map((file) => entry(path.join(full, file)))];
          })
          .sort();
      server.root = repository;
      try {
        for (const { what, alter: altered, args, error } of cases) {
          const undo = await altered?.();
          const before = snapshot();
          const { status, output } = await runTool(MAKE_APT_REPO, ['--out', repository, ...args]);
          assert.equal(status, 1, `${what}:\n${output}`);
          assert.ok(output.includes(error), `${what}:\n${output}`);
          assert.deepEqual(snapshot(), before, what);
          undo?.();

          await mustRun(MAKE_APT_REPO, ['--out', repository, ...archive, nextDeb]);
          const apt = privateApt(path.join(dir, 'apt'), packagedSourcesFor(server.url));
          const update = await apt.update();
          assert.equal(update.status, 0, `${what}, then a good run:\n${update.output}`);
          assert.doesNotMatch(update.output, /^(W|E|Err):/m, update.output);
          assert.match((await apt.policy()).output, new RegExp(`Candidate: ${escaped(NEXT)}\n`), what);
        }
      } finally {
        await runTool('gpgconf', ['--homedir', keys.home, '--kill', 'gpg-agent']);
      }
    });

    it('adds each release beside the published packages, in a new tree that the published link names alone', async () => {
      const third = await packageWithVersion(path.join(dir, 'third'), THIRD);
      // A repository as the script wrote it before the link: a plain folder.
      const plain = path.join(dir, 'releases/plain');
      fs.cpSync(repository, plain, { recursive: true, dereference: true });
      const cases = [
        { what: 'a new repository', out: path.join(dir, 'releases/new'), published: [], releases: [PACKAGE, nextDeb, third] },
        { what: 'a plain folder', out: plain, published: [PACKAGE, nextDeb], releases: [third] },
      ];
      const poolOf = (out) => path.join(out, 'pool/main/b/brindlewood-console');
      for (const { what, out, published, releases } of cases) {
        for (const deb of releases) {
          await mustRun(MAKE_APT_REPO, ['--out', out, ...keys.archive.signing, deb]);
          published.push(deb);
          const step = `${what}, after ${path.basename(deb)}`;

          assert.ok(fs.lstatSync(out).isSymbolicLink(), step);
          const trees = `${path.basename(out)}.trees`;
          assert.deepEqual(fs.readdirSync(path.join(path.dirname(out), trees)).map((tree) => `${trees}/${tree}`), [fs.readlinkSync(out)], step);
          const pool = fs.readdirSync(poolOf(out));
          const pooled = pool.map((name) => [name, sha256(path.join(poolOf(out), name))]).sort();
          assert.deepEqual(pooled, published.map((deb) => [path.basename(deb), sha256(deb)]).sort(), step);

          server.root = out;
          const apt = privateApt(path.join(dir, 'apt'), packagedSourcesFor(server.url));
          const update = await apt.update();
          assert.equal(update.status, 0, `${step}:\n${update.output}`);
          assert.doesNotMatch(update.output, /^(W|E|Err):/m, `${step}:\n${update.output}`);
          const policy = (await apt.policy()).output;
          const versionOf = (file) => /_([^_]+)_amd64\.deb$/.exec(file)[1];
          assert.match(policy, new RegExp(`Candidate: ${escaped(versionOf(deb))}\n`), `${step}:\n${policy}`);
          for (const name of pool) assert.match(policy, new RegExp(`^ +${escaped(versionOf(name))} 500$`, 'm'), `${step}:\n${policy}`);
        }
      }
    });

    it('refuses every repository that the packaged key does not vouch for, and offers nothing', async () => {
      const copyOfRepository = (name) => {
        const copy = path.join(dir, name);
        fs.cpSync(repository, copy, { recursive: true, dereference: true });
        return copy;
      };
      const gpg = ['--homedir', keys.home, '--batch', '--no-tty', '--yes'];
      // apt names the key it lacks by its long key id on Debian 12 (gpgv: "NO_PUBKEY <id>") and by
      // its fingerprint on Debian 13 (sqv: "Missing key <fingerprint>").
      const stranger = keys.stranger.fingerprint;
      const strangerSignature = new RegExp(`NO_PUBKEY ${stranger.slice(-16)}|Missing key ${stranger}`);
      const cases = [
        {
          what: 'a Packages file changed after signing',
          async make() {
            const copy = copyOfRepository('tampered');
            const index = path.join(copy, 'dists/stable/main/binary-amd64/Packages');
            fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace(`Version: ${NEXT}\n`, 'Version: 9.9.9\n'));
            await mustRun('sh', ['-c', 'gzip -9 -n -c "$1" > "$1.gz" && xz -c "$1" > "$1.xz"', 'sh', index]);
            return copy;
          },
          refusal: /Hash Sum mismatch|File has unexpected size/,
        },
        {
          what: 'an InRelease signed by another key',
          async make() {
            const copy = copyOfRepository('resigned');
            const release = path.join(copy, 'dists/stable');
            await mustRun('gpg', [...gpg, '--import', keys.stranger.secret]);
            await mustRun('gpg', [...gpg, '--local-user', keys.stranger.fingerprint, '--clearsign', '--output', `${release}/InRelease`, `${release}/Release`]);
            return copy;
          },
          refusal: strangerSignature,
        },
        {
          what: 'a repository whose key is not the packaged keyring',
          async make() {
            const other = path.join(dir, 'other');
            await mustRun(MAKE_APT_REPO, ['--out', other, ...keys.stranger.signing, PACKAGE, nextDeb]);
            return other;
          },
          refusal: strangerSignature,
        },
      ];
      try {
        for (const { what, make, refusal } of cases) {
          server.root = await make();
          const apt = privateApt(path.join(dir, 'apt'), packagedSourcesFor(server.url));
          const update = await apt.update();
          assert.notEqual(update.status, 0, `${what}:\n${update.output}`);
          assert.match(update.output, refusal, what);
          const policy = await apt.policy();
          assert.doesNotMatch(policy.output, /Candidate: \d|\d+\.\d+\.\d+/, `${what}:\n${policy.output}`);
        }
      } finally {
        await runTool('gpgconf', ['--homedir', keys.home, '--kill', 'gpg-agent']);
      }
    });
  });
});
