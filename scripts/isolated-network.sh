#!/bin/sh
# Runs a command in a private network namespace with only loopback up, when this user may make one
# (root, as in CI); elsewhere runs it as it is. The Agent's service port, 127.0.0.1:43120, is
# fixed: in its own namespace a run can neither meet another console already on this machine nor
# leave one behind for the next run.
# Where it can, the command also gets a PID namespace of its own (with its own /proc, so that
# process ids read there are the command's): the kernel ends every process in it once its first
# process ends, and unshare --kill-child ends that one when the wrapper ends, even by SIGKILL. So
# nothing the command started outlives the wrapper. The first process is a shell that waits for
# the command and, as a namespace's first process must, collects the orphans left to it.
# The command's /tmp is then a tmpfs of its own, gone with the namespace: an X server started in
# the command looks for a free display number by the lock files in /tmp, and would take a lock of
# a server outside the namespace, whose process it cannot see, for a stale one and take over its
# display (a desktop's, or another run's). A run from a folder under /tmp (a checkout there) keeps
# the machine's /tmp, which it needs.
# In a root whose / is not a mount point (a plain chroot) only the network namespace can be made:
# the command then ends with the wrapper, and what it started may not.
#   scripts/isolated-network.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  if unshare --net --pid --fork --mount-proc true 2>/dev/null; then
    private_tmp='mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp'
    case "$(pwd -P)/" in /tmp/*) private_tmp=true ;; esac
    exec unshare --net --pid --fork --mount-proc --kill-child \
      sh -c 'ip link set lo up && eval "$0" && "$@"; exit $?' "$private_tmp" "$@"
  fi
  if unshare --net true 2>/dev/null; then
    exec unshare --net --kill-child sh -c 'ip link set lo up && exec "$@"' sh "$@"
  fi
fi
exec "$@"
