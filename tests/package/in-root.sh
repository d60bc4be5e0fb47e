#!/bin/sh
# Runs a command as root inside a Debian root folder, in namespaces of its own: a mount namespace
# (the root's /proc, /sys, /dev and /run exist only there and go with it), a process namespace
# (when the command ends, or this script is killed, every process it left goes too), a host name
# of its own and, with --net, a network with only loopback up. Needs root.
#   in-root.sh [--net] [--hostname NAME] ROOT COMMAND [ARGUMENT...]
set -eu

if [ -z "${BWC_IN_ROOT_INSIDE:-}" ]; then
  net=""
  BWC_IN_ROOT_NET=""
  BWC_IN_ROOT_HOSTNAME=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --net) net="--net" BWC_IN_ROOT_NET=1; shift ;;
      --hostname) BWC_IN_ROOT_HOSTNAME="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  if [ $# -lt 2 ]; then
    echo "usage: $0 [--net] [--hostname NAME] ROOT COMMAND [ARGUMENT...]" >&2
    exit 2
  fi
  BWC_IN_ROOT_INSIDE=1
  export BWC_IN_ROOT_INSIDE BWC_IN_ROOT_NET BWC_IN_ROOT_HOSTNAME
  # --kill-child: should this script be killed, the namespace's first process is killed, and with
  # it every other process in the namespace.
  exec unshare --mount --propagation private --pid --fork --kill-child --uts $net "$0" "$@"
fi

root="$1"
shift
own_net="$BWC_IN_ROOT_NET"
hostname="$BWC_IN_ROOT_HOSTNAME"
unset BWC_IN_ROOT_INSIDE BWC_IN_ROOT_NET BWC_IN_ROOT_HOSTNAME

# The root as a mount point of its own: tools inside that make namespaces of their own need it.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
[ -z "$hostname" ] || printf '%s\n' "$hostname" >/proc/sys/kernel/hostname
# A network namespace of its own (--net) has only loopback, and it starts down.
[ -z "$own_net" ] || ip link set lo up

# Not exec: the first process of the namespace stays this shell, which ends the namespace (and
# every process in it) once the command has ended. Nothing of the caller's environment goes in.
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
status=0
env -i PATH="$path" HOME=/root chroot "$root" "$@" || status=$?
exit "$status"
