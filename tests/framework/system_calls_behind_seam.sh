#!/bin/sh
# The system-specific calls stay in the framework's per-system units (framework/linux/), so a port
# replaces those units and touches nothing else. Lists what it finds and fails when anything is
# found:
# - Linux-only interfaces, anywhere in shell/, commands/, manager/ and the framework's portable
#   core;
# - starting, waiting for, signalling and collecting processes, and the pipes and descriptors
#   handed to them, in every folder of the application's own code (the macOS stand-ins in native/
#   aside);
# - opening, examining and reading files at the system's level, in shell/, commands/ and
#   manager/ (framework/private_file.h reads the private ones).
cd "$(dirname "$0")/../.." || exit 2

linux_only='\b(prctl|pipe2|close_range|accept4|SO_PEERCRED|MSG_NOSIGNAL|ucred|pidfd_open|epoll_[a-z_]+|inotify_[a-z_]+|signalfd|eventfd)\b|/proc/|SYS_[a-z_]+|<sys/(prctl|syscall|epoll|inotify)\.h>'
# A call of the system's function: the name alone or with the global `::`, not a member
# (`.read(`, `->read(`) nor another namespace's function (`local_socket::open(`).
call() {
  printf '(^|[^[:alnum:]_.>:]|[^[:alnum:]_]::)(%s)\\(' "$1"
}
# Lists the matches of pattern $1 in the paths that follow, comment lines left out.
find_calls() {
  pattern=$1
  shift
  git grep -nE "$pattern" -- "$@" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'
}
processes=$(call 'fork|vfork|exec[lv]p?e?|execvpe|fexecve|posix_spawnp?|posix_spawn_[a-z_]+|posix_spawnattr_[a-z_]+|wait|waitpid|waitid|wait3|wait4|kill|killpg|raise|sigaction|signal|sigprocmask|pthread_sigmask|pthread_kill|pipe|pipe2|dup|dup2|dup3|setpgid|setsid|system|popen')
files=$(call 'open|openat|creat|fstat|fstatat|lstat|stat|read|pread|readv|close|fcntl|mkdir|mkdirat|getuid|geteuid|poll|select')

core=':(glob)framework/*.cpp'
core_h=':(glob)framework/*.h'
found=0
git grep -nE "$linux_only" -- shell commands manager manager_client system_proxy "$core" "$core_h" && found=1
find_calls "$processes" shell commands manager manager_client system_proxy services config "$core" "$core_h" && found=1
find_calls "$files" shell commands manager manager_client system_proxy && found=1
if [ "$found" -ne 0 ]; then
  echo "system-specific calls outside framework/linux/ (listed above)" >&2
  exit 1
fi
exit 0
