'use strict';
// Launchers that start a command in a private mount namespace after mounting a folder anew (read-only,
// or a tiny file system that a test can fill), and whether this machine lets a test do that. Root
// may still be refused: inside a chroot whose / is not a mount point `unshare --mount` fails, and
// elsewhere the namespace may come up while the mount in it fails. So the probe runs the very mounts
// a test needs, once, in a throw-away namespace.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Shell commands that mount over the folder "$0".
const READ_ONLY = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"';
const tmpfs = (size) => `mount -t tmpfs -o size=${size},mode=0755 tmpfs "$0"`;

// The command words to put before a command: `mounts` on `dir`, then the command (exec'd, so its
// process id is the launcher's).
function withMounts(mounts, dir) {
  return ['unshare', '--mount', 'sh', '-c', `${mounts} && exec "$@"`, dir];
}

// False when `mounts` can be made here; otherwise why not, as a test's skip message.
function mountsUnavailable(mounts) {
  if (process.getuid() !== 0) return 'needs root for a private mount namespace';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bwc-mount-probe-'));
  try {
    const [command, ...args] = withMounts(mounts, dir);
    const run = spawnSync(command, [...args, 'true'], { encoding: 'utf8' });
    if (run.status === 0) return false;
    const cause = run.error ? run.error.message : run.stderr.trim() || `exit status ${run.status}`;
    return `cannot mount in a private mount namespace here (${cause})`;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { READ_ONLY, tmpfs, withMounts, mountsUnavailable };
