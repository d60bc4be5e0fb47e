#include "manager/manager_process.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/agent_folder.h"
#include "framework/child_process.h"
#include "framework/os_error.h"
#include "framework/private_file.h"
#include "manager/agent_port.h"

namespace manager {
namespace {

namespace fs = std::filesystem;

fw::Failure start_failure(const std::string& reason) {
  return fw::Failure{"failed to start manager: " + reason};
}

// The program, its standard input, its folder and the environment it is given: PWD, the user's
// basic variables, the Agent's locations and the console's version only.
fw::child_process::BoundCommand manager_command(const fs::path& runtime, const fs::path& script,
                                                const fs::path& resource_dir,
                                                const fs::path& manager_home,
                                                const std::string& console_version) {
  fw::child_process::BoundCommand command;
  command.program = runtime.string();
  command.args = {command.program, "--input-type=commonjs"};
  command.folder = manager_home;
  command.input = script;
  auto& env = command.environment;
  env.push_back("PWD=" + manager_home.string());
  for (const char* name :
       {"HOME", "PATH", "TMPDIR", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL"}) {
    const char* value = std::getenv(name);
    if (value && config::is_valid_utf8(value)) env.push_back(std::string(name) + "=" + value);
  }
  env.push_back("BWC_AGENT_DIR=" + (resource_dir / "agent").string());
  env.push_back("BWC_AGENT_ENTRY=" + (resource_dir / "agent/agent.cjs").string());
  env.push_back("BWC_HOSTWRIGHT_ENTRY=" +
                (resource_dir / "agent/node_modules/@quillbeck/hostwright/dist/index.js").string());
  // Its own version is the console's, not whatever stamp the bundle holds when it starts.
  env.push_back("BWC_CONSOLE_VERSION=" + console_version);
  env.push_back("BWC_HOME=" + manager_home.string());  // the manager's home is this one
  return command;
}

}  // namespace

void ManagerProcess::stop() {
  std::lock_guard lock(mutex_);
  ending_ = true;
  std::optional<ManagerChild> child = std::exchange(child_, std::nullopt);
  if (child) terminate_manager_child(*child);
}

void ManagerProcess::end_supervision() {
  std::lock_guard lock(mutex_);
  ending_ = true;
}

bool ManagerProcess::supervising() const {
  std::lock_guard lock(mutex_);
  return !ending_;
}

ManagerEndSeen ManagerProcess::collect_if_ended(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (!child_ || child_->pid != pid) return {};
  fw::child_process::EndSeen seen = fw::child_process::collect_if_ended(pid);
  if (seen.running) return {true, std::nullopt};
  child_.reset();
  return {false, seen.wait_status};
}

fw::Result<ManagerChild> ManagerProcess::start_new() {
  std::lock_guard lock(mutex_);
  if (ending_) return fw::Failure{"the application is ending"};
  if (child_) return *child_;
  if (!starter_) return fw::Failure{"failed to start manager: no way to start it"};
  auto child = starter_();
  if (child.ok()) child_ = child.value();
  return child;
}

std::optional<std::string> ManagerProcess::start_refusal() const {
  return gate_ ? gate_() : std::nullopt;
}

bool ManagerProcess::holds_manager() const {
  std::lock_guard lock(mutex_);
  return child_.has_value();
}

std::optional<pid_t> ManagerProcess::held_pid() const {
  std::lock_guard lock(mutex_);
  if (!child_) return std::nullopt;
  return child_->pid;
}

void ManagerProcess::end_hung(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (ending_ || !child_ || child_->pid != pid) return;
  supervision_.on_hung();
  // Still uncollected (collected only under this lock), so the pid is still the manager's.
  fw::child_process::kill_now(pid);
}

fw::Result<ManagerChild> start_manager(const fs::path& executable_dir, const fs::path& resource_dir,
                                       const std::string& console_version) {
  fs::path manager_home = config::agent_folder();
  // The manager home holds the device token: private to the user, as the manager creates it.
  if (int error = fw::private_file::create_folders(manager_home, 0700))
    return start_failure(fw::os_error_text(error));
  auto pid = fw::child_process::start_bound(
      manager_command(executable_dir / "bwc-node", resource_dir / "manager/manager.cjs",
                      resource_dir, manager_home, console_version));
  if (!pid.ok()) return start_failure(pid.error());
  return ManagerChild{pid.value()};
}

void terminate_manager_child(ManagerChild child, std::chrono::milliseconds grace) {
  fw::child_process::run_to_end("/bin/kill", {"-TERM", std::to_string(child.pid)});
  if (fw::child_process::collect_within(child.pid, grace)) return;
  // Still running: it ignores TERM. The pid is still ours (uncollected), so killing it is safe.
  fw::child_process::kill_and_collect(child.pid);
}

void stop_manager(fw::App& app) {
  if (auto holder = app.state<ManagerProcess>()) holder->stop();
}

namespace {

// Facts for the texts of the known causes, read at the moment the manager ended.
EndFacts facts_of(const ManagerEnd& end) {
  EndFacts facts;
  namespace exit_status = config::local_service::exit_status;
  if (end.signal == 0 && end.status == exit_status::kPortHeld)
    facts.port = agent_port_holder(kAgentServicePort);
  // The manager refused its folder: the reason is the console's own check of the same folder.
  if (end.signal == 0 && end.status == exit_status::kFolderRefused)
    facts.folder_problem = config::agent_folder_problem(config::agent_folder()).value_or("");
  return facts;
}

// "Agent 管理器无法启动：<system error text>" for the page, from the start's error.
std::string start_failure_text(const std::string& error) {
  constexpr std::string_view prefix = "failed to start manager: ";
  std::string_view reason = error;
  if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
  return "Agent 管理器无法启动：" + std::string(reason);
}

// Starts a manager into the holder and watches it; the gate's refusal or the start's error
// otherwise. A refusal is no failure of the manager: the page's way forward is the console's own
// restart, not the manager's.
fw::Result<ManagerChild> start_supervised(fw::App& app, ManagerProcess& holder) {
  if (auto refusal = holder.start_refusal()) {
    if (holder.supervising()) holder.supervision().on_start_refused(*refusal);
    holder.tell_observer();
    return fw::Failure{*refusal};
  }
  auto child = holder.start_new();
  if (!child.ok()) {
    if (holder.supervising())
      holder.supervision().on_start_failed(start_failure_text(child.error()));
    holder.tell_observer();
    return child;
  }
  holder.supervision().on_started();
  supervise_manager(app, child.value());
  holder.tell_observer();
  return child;
}

void on_manager_end(fw::App& app, ManagerProcess& holder, int wait_status) {
  if (!holder.supervising()) return;
  ManagerEnd end = manager_end_from_wait_status(wait_status);
  auto delay = holder.supervision().on_end(end, facts_of(end), ManagerSupervision::Clock::now());
  // Whoever binds the port next must not get the key: the page drops it now, not at its next
  // poll. Sent after the state changed, so the page's next look at it sees the end.
  app.dispatch_page_event(kMainWindow, kManagerEndedEvent);
  holder.tell_observer();
  if (!delay) return;
  unsigned number = holder.next_restart_number();
  app.post_after(*delay, [&app, number] {
    auto holder = app.state<ManagerProcess>();
    // The exit path began, or the user started one meanwhile: this restart has nothing to do.
    if (!holder || !holder->supervising() || !holder->is_newest_restart(number) ||
        holder->holds_manager())
      return;
    start_supervised(app, *holder);
  });
}

}  // namespace

void supervise_manager(fw::App& app, ManagerChild child) {
  app.watch_process_end(child.pid, [&app, pid = child.pid] {
    auto holder = app.state<ManagerProcess>();
    if (!holder) return true;
    ManagerEndSeen seen = holder->collect_if_ended(pid);
    if (seen.running) return false;
    if (seen.wait_status) on_manager_end(app, *holder, *seen.wait_status);
    return true;
  });
}

void start_first_manager(fw::App& app) {
  if (auto holder = app.state<ManagerProcess>()) (void)start_supervised(app, *holder);
}

fw::Json manager_state(fw::App& app) {
  auto holder = app.state<ManagerProcess>();
  ManagerState state =
      holder ? holder->supervision().state() : ManagerState{ManagerState::Kind::Stopped, "", false};
  return fw::Json{{"state", std::string(state_name(state.kind))},
                  {"message", state.message},
                  {"canRestart", state.can_restart}};
}

fw::Result<fw::Json> restart_manager(fw::App& app) {
  auto holder = app.state<ManagerProcess>();
  if (!holder) return fw::Failure{"state not managed for field `ManagerProcess`"};
  if (holder->holds_manager()) return fw::Json(nullptr);
  holder->supervision().reset_backoff();
  holder->next_restart_number();  // a restart that is due now has nothing to do
  if (auto refusal = holder->start_refusal()) {
    if (holder->supervising()) holder->supervision().on_start_refused(*refusal);
    return fw::Failure{*refusal};
  }
  auto child = start_supervised(app, *holder);
  if (!child.ok())
    return fw::Failure{holder->supervising() ? start_failure_text(child.error()) : child.error()};
  return fw::Json(nullptr);
}

void start_if_refused(fw::App& app) {
  auto holder = app.state<ManagerProcess>();
  if (!holder || !holder->supervising() || holder->holds_manager() ||
      !holder->supervision().refused())
    return;
  (void)start_supervised(app, *holder);
}

void end_manager_supervision(fw::App& app) {
  if (auto holder = app.state<ManagerProcess>()) holder->end_supervision();
}

}  // namespace manager
