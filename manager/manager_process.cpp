#include "manager/manager_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/agent_folder.h"
#include "framework/os_error.h"
#include "framework/private_file.h"
#include "framework/process_launch.h"
#include "manager/agent_port.h"

extern char** environ;

namespace manager {
namespace {

namespace fs = std::filesystem;

fw::Failure start_failure(int error) {
  return fw::Failure{"failed to start manager: " + fw::os_error_text(error)};
}

void reap_child(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Everything the child needs, prepared before fork: after it only async-signal-safe calls run.
struct ManagerCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  std::string cwd;
};

ManagerCommand manager_command(const fs::path& runtime, const fs::path& resource_dir,
                               const fs::path& manager_home) {
  ManagerCommand command;
  command.program = runtime.string();
  command.args = {command.program, "--input-type=commonjs"};
  command.cwd = manager_home.string();
  command.env.push_back("PWD=" + command.cwd);
  for (const char* name :
       {"HOME", "PATH", "TMPDIR", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL"}) {
    const char* value = std::getenv(name);
    if (value && config::is_valid_utf8(value))
      command.env.push_back(std::string(name) + "=" + value);
  }
  command.env.push_back("BWC_AGENT_DIR=" + (resource_dir / "agent").string());
  command.env.push_back("BWC_AGENT_ENTRY=" + (resource_dir / "agent/agent.cjs").string());
  command.env.push_back(
      "BWC_HOSTWRIGHT_ENTRY=" +
      (resource_dir / "agent/node_modules/@quillbeck/hostwright/dist/index.js").string());
  command.env.push_back("BWC_HOME=" + manager_home.string());  // the manager's home is this one
  return command;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A descriptor above the standard three, so that moving it onto 0, 1 or 2 cannot clobber another.
int open_above_std(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[noreturn]] void report_and_exit(int error_fd, int error) {
  (void)!::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

// The child between fork and exec. Only async-signal-safe calls: the parent may have threads.
[[noreturn]] void exec_manager_child(pid_t parent, const ManagerCommand& command, char* const* argv,
                                     char* const* envp, int script_fd, int null_fd, int error_fd) {
  // Start from default signal handling with nothing blocked, whatever the console had set up.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // End with the console, even when it dies without running its exit path. If it already died
  // before this point the signal was missed: the console is gone, so do not start an orphan.
  if (int error = fw::process_launch::end_with_parent(parent)) {
    if (error == ESRCH) ::_exit(0);
    report_and_exit(error_fd, error);
  }

  if (::dup2(script_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
      ::dup2(null_fd, STDERR_FILENO) < 0)
    report_and_exit(error_fd, errno);
  if (::chdir(command.cwd.c_str()) != 0) report_and_exit(error_fd, errno);
  // The console's other descriptors (its sockets, its display connection) are not the manager's.
  fw::process_launch::close_descriptors_from(STDERR_FILENO + 1);
  ::execve(command.program.c_str(), argv, envp);
  report_and_exit(error_fd, errno);
}

fw::Result<ManagerChild> spawn_manager(ManagerCommand command, int script_fd) {
  Descriptor null_device(open_above_std("/dev/null", O_RDWR));
  if (!null_device.valid()) return start_failure(errno);
  int error_pipe[2];
  if (int error = fw::process_launch::make_cloexec_pipe(error_pipe)) return start_failure(error);
  Descriptor error_read(error_pipe[0]);
  Descriptor error_write(error_pipe[1]);

  std::vector<char*> argv = c_strings(command.args);
  std::vector<char*> envp = c_strings(command.env);
  pid_t parent = ::getpid();

  // Signals stay blocked across fork so no handler of the console runs in the child.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0)
    exec_manager_child(parent, command, argv.data(), envp.data(), script_fd, null_device.get(),
                       error_write.get());
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return start_failure(fork_error);

  error_write.close();  // the read below then ends at exec or at the child's end
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(error_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) {
    reap_child(pid);
    return start_failure(child_error);
  }
  return ManagerChild{pid};
}

// Waits until `pid` has ended and collects it; false when it still runs after `limit`.
bool wait_for_child(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    pid_t result = ::waitpid(pid, nullptr, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void run_kill_term(pid_t pid) {
  std::string pid_text = std::to_string(pid);
  std::string program = "/bin/kill", signal = "-TERM";
  char* argv[] = {program.data(), signal.data(), pid_text.data(), nullptr};
  pid_t kill_pid;
  if (::posix_spawn(&kill_pid, argv[0], nullptr, nullptr, argv, environ) != 0) return;
  reap_child(kill_pid);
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
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  if (result == 0 || (result < 0 && errno == EINTR)) return {true, std::nullopt};
  child_.reset();
  if (result < 0) return {};  // not ours to collect after all: nothing is known of its end
  return {false, status};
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

bool ManagerProcess::holds_manager() const {
  std::lock_guard lock(mutex_);
  return child_.has_value();
}

fw::Result<ManagerChild> start_manager(const fs::path& executable_dir,
                                       const fs::path& resource_dir) {
  fs::path script = resource_dir / "manager/manager.cjs";
  fs::path runtime = executable_dir / "bwc-node";
  fs::path manager_home = config::agent_folder();

  // The manager home holds the device token: private to the user, as the manager creates it.
  if (int error = fw::private_file::create_folders(manager_home, 0700)) return start_failure(error);
  Descriptor script_file(open_above_std(script.c_str(), O_RDONLY));
  if (!script_file.valid()) return start_failure(errno);
  // The child keeps its own copy of the script as its standard input; ours closes on return.
  return spawn_manager(manager_command(runtime, resource_dir, manager_home), script_file.get());
}

void terminate_manager_child(ManagerChild child, std::chrono::milliseconds grace) {
  run_kill_term(child.pid);
  if (wait_for_child(child.pid, grace)) return;
  // Still running: it ignores TERM. The pid is still ours (uncollected), so killing it is safe.
  ::kill(child.pid, SIGKILL);
  reap_child(child.pid);
}

void stop_manager(fw::App& app) {
  if (auto holder = app.state<ManagerProcess>()) holder->stop();
}

namespace {

// Facts for the texts of the known causes, read at the moment the manager ended.
EndFacts facts_of(const ManagerEnd& end) {
  EndFacts facts;
  if (end.signal == 0 && end.status == 3) facts.port = agent_port_holder();
  // The manager refused its folder: the reason is the console's own check of the same folder.
  if (end.signal == 0 && end.status == 8)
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

// Starts a manager into the holder and watches it; the start's error otherwise.
fw::Result<ManagerChild> start_supervised(fw::App& app, ManagerProcess& holder) {
  auto child = holder.start_new();
  if (!child.ok()) {
    if (holder.supervising())
      holder.supervision().on_start_failed(start_failure_text(child.error()));
    return child;
  }
  holder.supervision().on_started();
  supervise_manager(app, child.value());
  return child;
}

void on_manager_end(fw::App& app, ManagerProcess& holder, int wait_status) {
  if (!holder.supervising()) return;
  ManagerEnd end = manager_end_from_wait_status(wait_status);
  auto delay = holder.supervision().on_end(end, facts_of(end), ManagerSupervision::Clock::now());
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
  auto child = start_supervised(app, *holder);
  if (!child.ok())
    return fw::Failure{holder->supervising() ? start_failure_text(child.error()) : child.error()};
  return fw::Json(nullptr);
}

void end_manager_supervision(fw::App& app) {
  if (auto holder = app.state<ManagerProcess>()) holder->end_supervision();
}

}  // namespace manager
