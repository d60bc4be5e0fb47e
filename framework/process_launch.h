#pragma once
// The pieces of starting and watching child processes that differ most between systems
// (framework/linux/process_launch.cpp), for the platform's own units: the child-process operations
// (framework/child_process.h) and the runtime's watch of a child's end. Code above the framework
// uses child_process.h. The functions marked "child side" run between fork and exec and are
// async-signal-safe.

#include <sys/types.h>

namespace fw::process_launch {

// A pipe whose two ends close on exec, set atomically where the system can, so that no child
// started meanwhile by another thread inherits them. Returns 0 or the errno of the failure.
int make_cloexec_pipe(int fds[2]);

// Child side: the system ends this process with SIGTERM when `parent` ends, even when the parent
// dies without running its exit path. Returns 0, ESRCH when the parent has already ended (the
// request came too late: the caller should not go on), or the errno of the failure.
int end_with_parent(pid_t parent);

// Child side: every descriptor from `first` up closes on exec, whatever the parent had open.
void close_descriptors_from(int first);

// Flags for posix_spawnattr_setflags that every child started with posix_spawn should have: on
// systems whose pipes cannot be made close-on-exec at once, the one that closes every descriptor
// the file actions do not name. 0 where none is needed.
short spawn_flags();

// A descriptor that becomes readable when `pid` (a child of ours) ends, or -1 where the system has
// none (the caller then looks again from time to time). The caller closes it.
int watch_process_end(pid_t pid);

}  // namespace fw::process_launch
