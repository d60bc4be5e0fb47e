'use strict';
// The test bundle (tests/bundle/CMakeLists.txt) and its update server: the application built with
// test settings, which trusts the update key made for the build folder, fetches its manifest from
// https://127.0.0.1:<port> and trusts the certificate authority that startUpdateServer() writes.

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const BUILD = path.resolve(__dirname, '../../build');
const UPDATER_TESTS = path.resolve(__dirname, '../updater');
const BUNDLE_NAME = 'Brindlewood Console.app';
const EXECUTABLE_IN_BUNDLE = path.join('Contents', 'MacOS', 'brindlewood-console');

// Where the build put the test bundle and what it was built for (ctest passes these; the defaults
// are those of ../../build).
function testBundle() {
  const root = path.join(BUILD, 'test-bundle');
  const e = process.env;
  const dir = e.BWC_TEST_BUNDLE_DIR || path.join(root, BUNDLE_NAME);
  return {
    dir,
    executable: path.join(dir, EXECUTABLE_IN_BUNDLE),
    site: e.BWC_TEST_UPDATE_SITE || path.join(root, 'site'),
    port: Number(e.BWC_TEST_UPDATE_PORT || 28461),
    caFile: e.BWC_TEST_UPDATE_CA_FILE || path.join(root, 'update-ca.pem'),
    nextVersion: e.BWC_TEST_NEXT_VERSION || '0.1.6',
  };
}

// A complete copy of the test bundle (links resolved) in `folder`, to install updates into.
function copyTestBundle(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const dir = path.join(folder, BUNDLE_NAME);
  execFileSync('cp', ['-RL', testBundle().dir, dir]);
  return { dir, executable: path.join(dir, EXECUTABLE_IN_BUNDLE) };
}

// "Brindlewood Console <version>" as the executable prints it.
function reportedVersion(executable) {
  return execFileSync(executable, ['--version'], { encoding: 'utf8' }).trim();
}

// Makes a certificate authority and a server certificate for 127.0.0.1 in `certs`
// (../updater/make_test_ca.sh), writes the authority where the test bundle looks for it, and serves
// the test bundle's update site over HTTPS on its fixed port. Resolves when the server listens;
// stop() ends it.
async function startUpdateServer(certs) {
  const bundle = testBundle();
  fs.mkdirSync(certs, { recursive: true });
  execFileSync(path.join(UPDATER_TESTS, 'make_test_ca.sh'), [certs], { stdio: 'ignore' });
  fs.copyFileSync(path.join(certs, 'ca.pem'), bundle.caFile);

  // Standard input stays open: the server ends when it closes, also if this process dies.
  const server = spawn(process.execPath, [path.join(UPDATER_TESTS, 'https_server.cjs'), bundle.site, certs, String(bundle.port)], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => server.on('exit', resolve));
  await new Promise((resolve, reject) => {
    server.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('\n')) resolve();
    });
    server.stderr.on('data', (chunk) => {
      output += chunk;
    });
    exited.then((code) =>
      reject(new Error(`the update server ended (status ${code}) before listening on port ${bundle.port}:\n${output}`)),
    );
  });
  return {
    port: bundle.port,
    async stop() {
      server.kill('SIGTERM');
      await exited;
    },
  };
}

module.exports = { BUNDLE_NAME, testBundle, copyTestBundle, reportedVersion, startUpdateServer };
