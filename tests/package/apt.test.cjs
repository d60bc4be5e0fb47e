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
// The next patch release, which the repository offers.
const NEXT = VERSION.replace(/\d+$/, (patch) => String(Number(patch) + 1));
const escaped = (version) => version.replaceAll('.', '\\.');
const SOURCE_DIR = path.resolve(__dirname, '../..');
const MAKE_APT_REPO = path.join(SOURCE_DIR, 'scripts/release/make-apt-repo.sh');
const CMAKE = process.env.BWC_CMAKE || 'cmake';
const CPACK = process.env.BWC_CPACK || 'cpack';
const REPOSITORY_URL = 'https://apt.ashgrove.example/brindlewood-console';
const KEYRING = '/usr/share/keyrings/brindlewood-console-archive-keyring.pgp';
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

// The fields of a deb822 paragraph, comments left out.
function deb822(text) {
  const fields = {};
  for (const line of text.split('\n')) {
    const match = /^([A-Za-z-]+):\s*(.*)$/.exec(line);
    if (match) fields[match[1]] = match[2];
  }
  return fields;
}

// Two signing keys in a throw-away keyring: the archive key and a stranger's.
async function makeKeys(dir) {
  const home = path.join(dir, 'gnupg');
  fs.mkdirSync(home, { mode: 0o700 });
  const gpg = (args) => mustRun('gpg', ['--homedir', home, '--batch', '--no-tty', '--passphrase', '', ...args]);
  const keys = {};
  for (const name of ['archive', 'stranger']) {
    const uid = `Brindlewood ${name} <${name}@ashgrove.example>`;
    await gpg(['--quick-gen-key', uid, 'ed25519', 'sign', 'never']);
    keys[name] = {
      secret: path.join(dir, `${name}.secret.asc`),
      public: path.join(dir, `${name}.public.asc`),
      fingerprint: (await gpg(['--with-colons', '--list-keys', uid])).match(/^fpr:+([0-9A-F]+):/m)[1],
    };
    await gpg(['--armor', '--output', keys[name].secret, '--export-secret-keys', uid]);
    await gpg(['--armor', '--output', keys[name].public, '--export', uid]);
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

// The newer release: the test package with the next patch version in its control file.
async function nextVersionPackage(dir, version) {
  const tree = path.join(dir, 'next-tree');
  await mustRun('dpkg-deb', ['-R', PACKAGE, tree]);
  const control = path.join(tree, 'DEBIAN/control');
  fs.writeFileSync(control, fs.readFileSync(control, 'utf8').replace(/^Version: .*$/m, `Version: ${version}`));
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

// apt on a private configuration: the given deb822 source alone, no machine keys, no proxy.
function privateApt(dir, sources) {
  fs.rmSync(dir, { recursive: true, force: true });
  for (const sub of ['lists/partial', 'cache/archives/partial', 'sources.list.d', 'preferences.d', 'trusted.gpg.d', 'download']) {
    fs.mkdirSync(path.join(dir, sub), { recursive: true });
  }
  fs.writeFileSync(path.join(dir, 'sources.list.d/brindlewood-console.sources'), sources);
  const options = {
    'Dir::State::Lists': path.join(dir, 'lists'),
    'Dir::State::status': '/dev/null',
    'Dir::Cache': path.join(dir, 'cache'),
    'Dir::Etc::SourceList': '/dev/null',
    'Dir::Etc::SourceParts': path.join(dir, 'sources.list.d'),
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

    nextDeb = await nextVersionPackage(dir, NEXT);
    // The repository as two releases make it: the first package, then the next one.
    repository = path.join(dir, 'repository');
    await mustRun(MAKE_APT_REPO, ['--out', repository, '--signing-key', keys.archive.secret, PACKAGE]);
    await mustRun(MAKE_APT_REPO, ['--out', repository, '--signing-key', keys.archive.secret, nextDeb]);
    server = await serveFolder();
  });
  after(async () => {
    if (server) await new Promise((resolve) => server.close(resolve));
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // The packaged source, pointed at the loopback server and at the packaged keyring as unpacked.
  function packagedSourcesFor(url) {
    return fs
      .readFileSync(path.join(packaged, SOURCES), 'utf8')
      .replace(/^URIs: .*$/m, `URIs: ${url}`)
      .replace(/^Signed-By: .*$/m, `Signed-By: ${path.join(packaged, KEYRING)}`);
  }

  describe('the package built with BWC_APT_REPOSITORY_URL and BWC_APT_REPOSITORY_KEY', () => {
    it('carries the binary keyring and a deb822 source that names it, as a conffile', async () => {
      const files = (await mustRun('dpkg-deb', ['-c', aptSourceDeb])).split('\n').map((l) => l.split(/\s+/).pop());
      assert.ok(files.includes(`.${KEYRING}`), files.join('\n'));
      assert.ok(files.includes(`.${SOURCES}`), files.join('\n'));

      const keyring = fs.readFileSync(path.join(packaged, KEYRING));
      assert.ok(keyring[0] & 0x80, 'an OpenPGP packet, not armored text');
      assert.deepEqual(await fingerprintsOf(path.join(packaged, KEYRING), keys.home), [keys.archive.fingerprint]);

      assert.deepEqual(deb822(fs.readFileSync(path.join(packaged, SOURCES), 'utf8')), {
        Types: 'deb',
        URIs: REPOSITORY_URL,
        Suites: 'stable',
        Components: 'main',
        Architectures: 'amd64',
        'Signed-By': KEYRING,
      });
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

    it('refuses to replace a published package or to change the signing key, and changes nothing', async () => {
      const cases = [
        { signingKey: keys.archive.secret, deb: aptSourceDeb, error: `already holds a different brindlewood-console_${VERSION}_amd64.deb` },
        { signingKey: keys.stranger.secret, deb: nextDeb, error: `the repository is signed by ${keys.archive.fingerprint}` },
      ];
      const snapshot = () =>
        filesBelow(repository).map((file) => `${file} ${sha256(path.join(repository, file))}`).sort();
      const before = snapshot();
      for (const { signingKey, deb, error } of cases) {
        const { status, output } = await runTool(MAKE_APT_REPO, ['--out', repository, '--signing-key', signingKey, deb]);
        assert.equal(status, 1, output);
        assert.ok(output.includes(error), output);
        assert.deepEqual(snapshot(), before);
      }
    });

    it('refuses every repository that the packaged key does not vouch for, and offers nothing', async () => {
      const copyOfRepository = (name) => {
        const copy = path.join(dir, name);
        fs.cpSync(repository, copy, { recursive: true });
        return copy;
      };
      const gpg = ['--homedir', keys.home, '--batch', '--no-tty', '--yes'];
      const strangerSignature = new RegExp(`NO_PUBKEY ${keys.stranger.fingerprint.slice(-16)}`);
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
            await mustRun(MAKE_APT_REPO, ['--out', other, '--signing-key', keys.stranger.secret, PACKAGE, nextDeb]);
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
