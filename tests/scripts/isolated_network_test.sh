#!/bin/sh
# scripts/isolated-network.sh as `make test` uses it: the command's exit status comes back, and a
# wrapper killed outright (SIGKILL) takes every process below it along, also one that left the
# command's process group and session. Exits 77 (skipped) where it cannot make the namespaces.
wrapper="$(cd "$(dirname "$0")/../../scripts" && pwd)/isolated-network.sh"
if [ "$(id -u)" -ne 0 ] || ! unshare --net --pid --fork --mount-proc true 2>/dev/null; then
  echo "skipped: needs root and private network, PID and mount namespaces"
  exit 77
fi
# Not under /tmp: the wrapped command has a /tmp of its own.
work=$(mktemp -d /var/tmp/bwc-isolated-network.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$wrapper" sh -c 'exit 3'
status=$?
[ "$status" -eq 3 ] || fail "the command exited with 3, the wrapper with $status"

# The command's /tmp is its own: a lock file of an X server outside (here a stand-in) is not there
# for an X server inside to take for a stale one and remove.
# (Started from the work folder: a run from a folder under /tmp keeps the machine's /tmp.)
outside=$(mktemp /tmp/.X999-lock.XXXXXX)
(cd "$work" && "$wrapper" sh -c 'test ! -e "$0" && test -w /tmp' "$outside")
status=$?
rm -f "$outside"
[ "$status" -eq 0 ] || fail "the command saw /tmp of the machine (or could not write its own)"

# Every process below the wrapper carries this mark in its environment; ended ones (zombies, which
# nobody may collect here) have none left.
mark="BWC_ISOLATED_NETWORK_TEST=$$-$(date +%s%N)"
marked() {
  grep -lxzF "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

mkfifo "$work/ready"
env "$mark" "$wrapper" sh -c 'sleep 600 & setsid sleep 600 & sh -c "sleep 600; :" & echo ready >"$0"; wait' "$work/ready" &
wrapper_pid=$!
read -r _ <"$work/ready"
running=$(marked | wc -l)
# The wrapper, the command's shell, its three children and the sleep of the third: at least six.
[ "$running" -ge 6 ] || fail "only $running marked processes: $(marked | tr '\n' ' ')"

kill -KILL "$wrapper_pid"
wait "$wrapper_pid"
# Polls for at most 30 s.
tries=300
while [ -n "$(marked)" ]; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "left running after the wrapper was killed: $(marked | tr '\n' ' ')"
  sleep 0.1
done
echo "passed: the status came back, and $running processes ended with the killed wrapper"
