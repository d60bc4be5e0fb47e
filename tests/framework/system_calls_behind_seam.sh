#!/bin/sh
# The system-specific calls stay in the framework's per-system units (framework/linux/): shell/,
# commands/ and the framework's portable core name none of them, so a port replaces those units
# and touches nothing else. Lists what it finds and fails when anything is found.
cd "$(dirname "$0")/../.." || exit 2
pattern='\b(prctl|pipe2|close_range|accept4|SO_PEERCRED|MSG_NOSIGNAL|ucred|pidfd_open|epoll_[a-z_]+|inotify_[a-z_]+|signalfd|eventfd)\b|/proc/|SYS_[a-z_]+|<sys/(prctl|syscall|epoll|inotify)\.h>'
if git grep -nE "$pattern" -- shell commands ':(glob)framework/*.cpp' ':(glob)framework/*.h'; then
  echo "system-specific calls outside framework/linux/ (listed above)" >&2
  exit 1
fi
exit 0
