#pragma once
// One running instance per user. The first launch holds a lock for its lifetime and listens on a
// Unix socket in a private folder; a later launch hands its arguments and working directory to it
// and ends. The lock goes away with the process, so a crashed instance leaves nothing in the way.

#include <functional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw::single_instance {

struct Instance {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
};

struct Launch {
  bool primary;       // true: this process is the running instance
  Instance instance;  // primary only
};

// The private folder: $XDG_RUNTIME_DIR/<app_id>, or <tmp>/<app_id>-<uid> when that is unset.
std::string private_dir(const std::string& app_id);

// Becomes the running instance, or hands `args` and `cwd` to the one that runs (primary false).
Result<Launch> acquire(const std::string& app_id, const std::vector<std::string>& args,
                       const std::string& cwd);

using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Answers later launches on a thread of its own; `handler` runs on that thread.
void listen(const Instance& instance, Handler handler);

// Takes no more launches while the instance ends; it stays the instance until it exits, and a
// launch meanwhile waits for it to end and then becomes the next one.
void stop_listening(Instance& instance);

// Closes the socket and the lock (before starting a new version of the application).
void release(Instance& instance);

}  // namespace fw::single_instance
