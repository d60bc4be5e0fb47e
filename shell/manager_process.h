#pragma once
// The Agent manager: a Node.js program started once during set-up and stopped when the application
// really ends. The shell never watches it in between.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/result.h"

namespace shell {

// The started manager. No pipe leads to it: its standard input is the script file and its output
// goes to the null device. It is collected only by its holder (when it ended by itself, or when it
// is stopped), under the holder's lock, so its pid cannot be reused while the holder has it.
struct ManagerChild {
  pid_t pid;
};

// Managed state: the lock-guarded holder of the manager, filled once at set-up, emptied once at
// exit.
class ManagerProcess {
 public:
  explicit ManagerProcess(std::optional<ManagerChild> child) : child_(child) {}

  // Takes the manager out, leaving the holder empty, and stops it (terminate_manager_child).
  // The lock is held for the whole stop. An empty holder: nothing happens.
  void stop();

  // Collects a manager that has ended by itself (killed, or crashed), so it does not stay a
  // zombie until the application ends, and empties the holder: the stop then has nothing to
  // signal. The manager is not started again. True when the holder is empty afterwards.
  bool collect_if_ended();

 private:
  std::mutex mutex_;
  std::optional<ManagerChild> child_;
};

// How long a manager may take to end after TERM before it is killed.
inline constexpr std::chrono::milliseconds kManagerStopGrace{5000};

// Starts "<executable_dir>/bwc-node --input-type=commonjs" with the manager script
// "<resource_dir>/manager/manager.cjs" as its standard input, in the manager home
// "<home>/.brindlewood-console" (created if missing), with an environment of PWD, the user's basic
// variables and the Agent's locations only. The child gets SIGTERM when this thread ends, so a
// console that dies without stopping it leaves no Agent behind: call it from the main thread.
// Failure: "failed to start manager: <system error text> (os error <n>)".
fw::Result<ManagerChild> start_manager(const std::filesystem::path& executable_dir,
                                       const std::filesystem::path& resource_dir);

// The same, with the folders of the running application. Ends the process with a fatal error
// when either folder cannot be determined.
fw::Result<ManagerChild> start_manager(fw::App& app);

// Runs "/bin/kill -TERM <pid>" and waits for it, then waits for the manager to end. A manager
// still running after `grace` is killed with SIGKILL and collected. Failures are ignored.
void terminate_manager_child(ManagerChild child,
                             std::chrono::milliseconds grace = kManagerStopGrace);

// Stops the manager held in the application's ManagerProcess; nothing when none is registered.
void stop_manager(fw::App& app);

// Has the manager held in the application's ManagerProcess collected as soon as it ends.
void collect_manager_when_it_ends(fw::App& app, ManagerChild child);

}  // namespace shell
