#pragma once
// One running instance per user. The first launch holds a lock for its lifetime and listens on a
// Unix socket in a private folder; a later launch hands its request to it and ends. The lock goes
// away with the process, so a crashed instance leaves nothing in the way.

#include <chrono>
#include <cstddef>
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

// What a later launch hands over: its arguments, its working directory, and the launcher's focus
// token (XDG_ACTIVATION_TOKEN under Wayland, DESKTOP_STARTUP_ID under X11), empty when it had none.
// Launcher tokens are short (a few dozen bytes); a longer one than this is dropped.
constexpr std::size_t kMaxLauncherToken = 4096;

struct Request {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token = {};
  std::string startup_id = {};
};

struct Launch {
  bool primary;       // true: this process is the running instance
  Instance instance;  // primary only
};

// The private folder: $XDG_RUNTIME_DIR/<app_id>; without that, <app_id> in the user's own state
// folder ($XDG_STATE_HOME, or ~/.local/state), never the shared temporary folder.
std::string private_dir(const std::string& app_id);

// Becomes the running instance, or hands `request` to the one that runs (primary false).
Result<Launch> acquire(const std::string& app_id, const Request& request);

// Hands `request` to the running instance: true once it has taken it, false when none runs (then
// nothing is created or started).
Result<bool> notify(const std::string& app_id, const Request& request);

using Handler = std::function<void(Request request)>;

// How long a peer may take to send its request; a slower one is dropped, without holding up the
// others.
inline constexpr std::chrono::milliseconds kRequestPatience{2000};

// Answers later launches on a thread of its own; `handler` runs on that thread.
Result<bool> listen(const Instance& instance, Handler handler);

// Takes no more launches while the instance ends; it stays the instance until it exits, and a
// launch meanwhile waits for it to end and then becomes the next one.
void stop_listening(Instance& instance);

// Closes the socket and the lock (before starting a new version of the application).
void release(Instance& instance);

}  // namespace fw::single_instance
