'use strict';
// The console (C++), the manager (here) and the interface (TypeScript) each write down the service
// key's form, its file's name, the live log's subprotocols and the manager's 401 text once, in one
// named place. A side that drifts leaves the page without a key or a log; this reads every side's
// definition and fails when they disagree. The port and the manager's exit statuses have a single
// definition that all three read (config/local-service.json); nothing else may write them again.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const manager = require('../src/manager/service-key');

const root = path.resolve(__dirname, '../..');
const SKIPPED_FOLDERS = new Set(['.git', 'node_modules', 'tests', 'bench', 'agent', 'ui', 'runtime']);

// The console's sources, wherever a unit moves among its folders (commands/, framework/, shell/…).
function consoleSources(dir = root) {
  const found = [];
  for (const d of fs.readdirSync(dir, { withFileTypes: true })) {
    if (d.isDirectory()) {
      if (!SKIPPED_FOLDERS.has(d.name) && !d.name.startsWith('build')) found.push(...consoleSources(path.join(dir, d.name)));
    } else if (/\.(cpp|h|mm)$/.test(d.name)) {
      found.push(path.join(dir, d.name));
    }
  }
  return found;
}

// Every match of `pattern` (global, one group) in the code of the given files, comments left out,
// as { value, where }.
function definitions(files, pattern) {
  const found = [];
  for (const file of files) {
    const code = fs.readFileSync(file, 'utf8').replace(/\/\/.*$/gm, '');
    for (const m of code.matchAll(pattern)) found.push({ value: m[1], where: path.relative(root, file) });
  }
  return found;
}

// The one definition of a constant on the console's side.
function consoleConstant(pattern, what) {
  const found = definitions(consoleSources(), pattern);
  assert.equal(found.length, 1, `${what} is defined once in the console's sources: ${JSON.stringify(found)}`);
  return found[0];
}

function interfaceSource(rel, pattern, what) {
  const text = fs.readFileSync(path.join(root, 'ui/src', rel), 'utf8');
  const m = pattern.exec(text);
  assert.ok(m, `${what} not found in ui/src/${rel}`);
  return m.slice(1);
}

test('the console, the manager and the interface agree on the service key and the live log', () => {
  const keyLength = consoleConstant(/\bkKeyLength\s*=\s*(\d+)\s*;/g, 'kKeyLength');
  const keyFile = consoleConstant(/"(service-key)"/g, 'the key file\'s name');
  // The console's check of a key's characters sits beside its length: digits and a to f alone.
  const checker = fs.readFileSync(path.join(root, keyLength.where), 'utf8');
  const check = /bool is_key\([^)]*\)\s*\{([^}]*)\}/.exec(checker);
  assert.ok(check, `is_key not found beside kKeyLength in ${keyLength.where}`);
  const ranges = [...check[1].matchAll(/c >= '(.)' && c <= '(.)'/g)].map((m) => `${m[1]}-${m[2]}`).sort();
  assert.deepEqual(ranges, ['0-9', 'a-f'], `${keyLength.where}: the key's characters`);

  const [keyPattern] = interfaceSource('agent/serviceKey.ts', /const KEY = \/(.+)\/;/, 'the key pattern');
  const [logProtocol, keyPrefix] = interfaceSource('log/logStream.ts', /return \['([^']+)', `([^`$]+)\$\{key\}`\];/, 'the live log protocols');
  const [keyRequired] = interfaceSource('agent/client.ts', /export const KEY_REQUIRED = '([^']+)';/, 'KEY_REQUIRED');

  assert.equal(Number(keyLength.value), manager.KEY_HEX_DIGITS, 'the key length: console and manager');
  assert.equal(keyPattern, `^[0-9a-f]{${manager.KEY_HEX_DIGITS}}$`, 'the key form: interface and manager');
  const key = manager.newServiceKey();
  assert.match(key, new RegExp(keyPattern), 'a key the manager makes passes the interface\'s check');
  assert.equal(keyFile.value, manager.KEY_FILE_NAME, 'the key file: console and manager');
  assert.deepEqual([logProtocol, keyPrefix], [manager.LOG_PROTOCOL, manager.KEY_PROTOCOL_PREFIX], 'the live log protocols: interface and manager');
  assert.equal(keyRequired, manager.KEY_REQUIRED, 'the 401 text: interface and manager');
});

// The port, the port file and the manager's exit statuses live in config/local-service.json alone:
// CMake makes the console's header from it, and the manager and the page read it. A number written
// again anywhere in their code is a second definition that can drift.
test('the port and the exit statuses are written down in config/local-service.json alone', () => {
  const localService = require('../../config/local-service.json');
  const codeOf = (file) => fs.readFileSync(file, 'utf8').replace(/\/\/.*$/gm, '').replace(/\/\*[\s\S]*?\*\//g, '');
  const sourcesBelow = (dir, pattern) =>
    fs.readdirSync(path.join(root, dir), { recursive: true })
      .map((f) => path.join(root, dir, f))
      .filter((f) => pattern.test(f) && !/\.test\.|\/test\//.test(f));
  const files = [...consoleSources(), ...sourcesBelow('agent/src', /\.js$/), ...sourcesBelow('ui/src', /\.tsx?$/)];
  const port = new RegExp(`\\b${localService.port}\\b`);
  assert.deepEqual(files.filter((f) => port.test(codeOf(f))).map((f) => path.relative(root, f)), [], 'the port');
  const portFile = new RegExp(`['"]${localService.portFile}['"]`);
  assert.deepEqual(files.filter((f) => portFile.test(codeOf(f))).map((f) => path.relative(root, f)), [], 'the port file');
  // The statuses by number: the manager's exits, and the console's reading of a manager's end.
  const statuses = Object.values(localService.exitStatus).join('');
  const exitByNumber = new RegExp(`process\\.exit(Code\\s*=\\s*|\\()[${statuses}]\\b|case [${statuses}]:|status == [${statuses}]\\b|\\b(EXIT_\\w*|k(Port|Key|Folder|Exit)\\w*)\\s*=\\s*[${statuses}]\\s*;|\\bE[A-Z]+: [${statuses}]\\b`);
  const readingEnds = files.filter((f) => f.endsWith('.js') || /^(manager|shell)\//.test(path.relative(root, f)));
  assert.deepEqual(readingEnds.filter((f) => exitByNumber.test(codeOf(f))).map((f) => path.relative(root, f)), [], 'the exit statuses');
  assert.deepEqual(Object.values(localService.exitStatus).sort(), [3, 4, 5, 6, 7, 8]);
});
