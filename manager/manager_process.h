#pragma once
// The Agent manager: a Node.js program started during set-up and stopped when the application
// really ends. In between the shell watches it: when it ends, its exit status says whether to start
// it again (manager_supervision.h decides), and the page learns the manager's state through the
// commands `manager_state` and `restart_manager`.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/result.h"
#include "manager/manager_supervision.h"

namespace manager {

// The started manager. No pipe leads to it: its standard input is the script file and its output
// goes to the null device. It is collected only by its holder (when it ended by itself, or when it
// is stopped), under the holder's lock, so its pid cannot be reused while the holder has it.
struct ManagerChild {
  pid_t pid;
};

// Starts a manager (start_manager with the application's folders; another in tests).
using ManagerStarter = std::function<fw::Result<ManagerChild>()>;
// Why no manager may be started now although one could be (the bundle's files are no longer the
// running version's); none when one may. Asked before every start.
using StartGate = std::function<std::optional<std::string>()>;

// What the holder saw of a manager it was asked about.
struct ManagerEndSeen {
  bool running = false;            // it still runs: ask again when it ends
  std::optional<int> wait_status;  // it ended and was collected now, with this status
};

// Managed state: the lock-guarded holder of the manager and of its supervision. Filled at set-up,
// refilled by each restart, emptied for good by the stop at exit. Used on the main thread.
class ManagerProcess {
 public:
  explicit ManagerProcess(std::optional<ManagerChild> child, ManagerStarter starter = {},
                          StartGate gate = {})
      : child_(child), starter_(std::move(starter)), gate_(std::move(gate)) {}

  // Takes the manager out, leaving the holder empty, and stops it (terminate_manager_child).
  // The lock is held for the whole stop. Nothing is started after it. An empty holder: nothing
  // is stopped.
  void stop();

  // The exit path has begun: no manager is started any more (a restart that is due does nothing).
  void end_supervision();
  bool supervising() const;

  // Collects the manager `pid` if it has ended by itself (killed, or crashed), so it does not stay
  // a zombie, and empties the holder: the stop then has nothing to signal. A pid that the holder
  // no longer has (stopped, or replaced) has been collected already: neither running nor ended.
  ManagerEndSeen collect_if_ended(pid_t pid);

  // Starts a manager into the empty holder with the starter; the started child, or the start's
  // error. Refused once the exit path has begun, and while one is held.
  fw::Result<ManagerChild> start_new();
  // The gate's refusal of a start now, if any.
  std::optional<std::string> start_refusal() const;
  bool holds_manager() const;
  // The held manager's pid, if one is held.
  std::optional<pid_t> held_pid() const;
  // Ends the held manager `pid`, which stopped answering, with SIGKILL (which a stopped process
  // gets too); its end is then reported as usual, with that cause. Nothing when it is not held.
  void end_hung(pid_t pid);

  // The supervision's decisions; each restart that is scheduled gets a number, and only the
  // newest may start a manager (a user's restart in between makes the earlier one pointless).
  ManagerSupervision& supervision() { return supervision_; }
  unsigned next_restart_number() { return ++restart_number_; }
  // Told on the main thread each time the manager ended, and each time one was started or could
  // not be (the console's tray and notifications follow the state).
  void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }
  void tell_observer() const {
    if (observer_) observer_();
  }
  bool is_newest_restart(unsigned number) const { return number == restart_number_; }

 private:
  mutable std::mutex mutex_;
  std::optional<ManagerChild> child_;
  ManagerStarter starter_;
  StartGate gate_;
  bool ending_ = false;
  ManagerSupervision supervision_;
  unsigned restart_number_ = 0;
  std::function<void()> observer_;
};

// How long a manager may take to end after TERM before it is killed.
inline constexpr std::chrono::milliseconds kManagerStopGrace{5000};

// Starts "<executable_dir>/bwc-node --input-type=commonjs" with the manager script
// "<resource_dir>/manager/manager.cjs" as its standard input, in the manager home
// "<home>/.brindlewood-console" (created if missing), with an environment of PWD, the user's basic
// variables, the Agent's locations and the console's version (BWC_CONSOLE_VERSION, which the
// manager holds the installed stamp against) only. The child gets SIGTERM when this thread ends, so
// a console that dies without stopping it leaves no Agent behind: call it from the main thread.
// Failure: "failed to start manager: <system error text> (os error <n>)".
fw::Result<ManagerChild> start_manager(const std::filesystem::path& executable_dir,
                                       const std::filesystem::path& resource_dir,
                                       const std::string& console_version);

// Runs "/bin/kill -TERM <pid>" and waits for it, then waits for the manager to end. A manager
// still running after `grace` is killed with SIGKILL and collected. Failures are ignored.
void terminate_manager_child(ManagerChild child,
                             std::chrono::milliseconds grace = kManagerStopGrace);

// Stops the manager held in the application's ManagerProcess; nothing when none is registered.
void stop_manager(fw::App& app);

// The first start, at set-up: a manager into the application's (empty) ManagerProcess, watched
// from then on. When none can be started, or the gate refuses, the state says why and the
// application runs on without one until the user's restart.
void start_first_manager(fw::App& app);

// Watches the manager held in the application's ManagerProcess: collected as soon as it ends,
// then started again after an unexpected end (with backoff), or left stopped with its cause.
void supervise_manager(fw::App& app, ManagerChild child);

// The event the main window's page gets the moment its manager ended (see docs/bridge.md).
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kManagerEndedEvent = "bwc-manager-ended";

// The manager's state as the page reads it: {state, message, canRestart}.
fw::Json manager_state(fw::App& app);

// The user's restart: starts a manager now when none runs (the backoff starts afresh). Null, or
// the error text when it cannot be started or the gate refuses.
fw::Result<fw::Json> restart_manager(fw::App& app);

// The bundle changed: a start that was refused is made now if the gate lets it through (the
// bundle's files are the running version's again). Nothing otherwise.
void start_if_refused(fw::App& app);

// The exit path has begun: no manager is started again (see ManagerProcess::end_supervision).
void end_manager_supervision(fw::App& app);

}  // namespace manager
