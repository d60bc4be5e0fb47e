'use strict';
// The built application with a stand-in manager (tools/standin-manager.cjs) in place of the real
// one: its live log is written by the caller through the stand-in's control requests on the
// Agent's port. Used by the log console's tests and its benchmark.

const fs = require('node:fs');
const path = require('node:path');

const SERVICE = 'http://127.0.0.1:43120';

/** A bundle in `root` made from the built bundle `bundle`; returns its executable. */
function makeStandInBundle(bundle, root) {
  const source = path.join(bundle, 'Contents');
  const contents = path.join(root, 'Brindlewood Console.app', 'Contents');
  fs.mkdirSync(path.join(contents, 'MacOS'), { recursive: true });
  fs.mkdirSync(path.join(contents, 'Resources', 'manager'), { recursive: true });
  // A copy: the executable finds its resources next to its own real path.
  const executable = path.join(contents, 'MacOS', 'brindlewood-console');
  fs.copyFileSync(path.join(source, 'MacOS', 'brindlewood-console'), executable);
  fs.chmodSync(executable, 0o755);
  fs.symlinkSync(path.join(source, 'MacOS', 'bwc-node'), path.join(contents, 'MacOS', 'bwc-node'));
  for (const entry of fs.readdirSync(path.join(source, 'Resources'))) {
    if (entry !== 'manager') fs.symlinkSync(path.join(source, 'Resources', entry), path.join(contents, 'Resources', entry));
  }
  fs.copyFileSync(path.join(__dirname, 'tools', 'standin-manager.cjs'), path.join(contents, 'Resources', 'manager', 'manager.cjs'));
  return executable;
}

/** Who answers on the Agent's port: {home, clients, connected} (the stand-in's HOME, its log
 * sockets now and all it accepted). */
async function standInHello() {
  return (await fetch(`${SERVICE}/standin/hello`)).json();
}

/** Sends messages ({text} or {binary: base64}) to every log socket, in order. */
async function sendLog(messages) {
  const reply = await fetch(`${SERVICE}/standin/send`, { method: 'POST', body: JSON.stringify({ messages }) });
  if (!reply.ok) throw new Error(`the stand-in refused the messages: ${reply.status}`);
}

module.exports = { SERVICE, makeStandInBundle, standInHello, sendLog };
