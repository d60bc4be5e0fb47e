'use strict';
// A real notification server on an environment's session bus: python3-dbusmock's
// notification_daemon template, read and driven through tools/notifications.py.

const path = require('node:path');
const { promisify } = require('node:util');
const { execFile } = require('node:child_process');
const { waitFor } = require('./harness.cjs');

const execFileAsync = promisify(execFile);
const TOOL = path.join(__dirname, 'tools/notifications.py');
// Debian's own Python, where python3-dbusmock installs (not another python3 on PATH).
const PYTHON = '/usr/bin/python3';

/** Starts the server in `env` and waits until it owns its name. Gives { shown(), invoke(id, action) }:
 * every Notify call so far ({id, replacesId, appName, summary, body, actions, hints}), and the
 * user's activation of a notification (ACTION "default": its body) or of one of its buttons. */
async function startNotificationServer(env) {
  env.spawn(PYTHON, ['-m', 'dbusmock', '--session', '--template', 'notification_daemon']);
  const shown = async () => JSON.parse((await execFileAsync(PYTHON, [TOOL, 'calls'], { env: env.env })).stdout);
  const invoke = (id, action) => execFileAsync(PYTHON, [TOOL, 'invoke', String(id), action], { env: env.env });
  await waitFor(async () => (await shown()) && true, { what: 'the notification server on the bus' });
  return { shown, invoke };
}

module.exports = { startNotificationServer };
