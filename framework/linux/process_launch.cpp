#include "framework/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace fw::process_launch {

int make_cloexec_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int end_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return errno;
  // A parent that died before the request was made sent no signal: it is gone already.
  return ::getppid() == parent ? 0 : ESRCH;
}

void close_descriptors_from(int first) {
  // Older kernels lack close_range; the descriptors then stay as they are.
  ::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
}

short spawn_flags() {
  return 0;  // make_cloexec_pipe is atomic here
}

int watch_process_end(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace fw::process_launch
