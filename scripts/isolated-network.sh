#!/bin/sh
# Runs a command in a private network namespace with only loopback up, when this user may make one
# (root, as in CI); elsewhere runs it as it is. The Agent's service port, 127.0.0.1:43120, is
# fixed: in its own namespace a run can neither meet another console already on this machine nor
# leave one behind for the next run. Should the wrapper be killed outright (SIGKILL), the command
# goes with it.
#   scripts/isolated-network.sh COMMAND [ARGUMENT...]
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net --kill-child sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
