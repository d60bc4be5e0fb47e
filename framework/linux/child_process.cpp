#include "framework/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/os_error.h"
#include "framework/process_launch.h"

extern char** environ;

namespace fw::child_process {
namespace {

Failure os_failure(int error) {
  return Failure{os_error_text(error)};
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Waits for the child's end and collects it; its wait status, or the system's text.
Result<int> collect_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return os_failure(errno);
  return status;
}

// The same, for a child whose end matters to nobody.
void collect(pid_t pid) {
  (void)collect_status(pid);
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> argument_list(const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// --- start_bound -------------------------------------------------------------------------------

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

[[noreturn]] void report_and_exit(int error_fd, int error) {
  (void)!::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

// The child between fork and exec. Only async-signal-safe calls: the parent may have threads.
[[noreturn]] void exec_bound_child(pid_t parent, const char* program, const char* folder,
                                   char* const* argv, char* const* envp, int input_fd, int null_fd,
                                   int error_fd) {
  // Start from default signal handling with nothing blocked, whatever the parent had set up.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // End with the parent, even when it dies without running its exit path. If it already died
  // before this point the signal was missed: the parent is gone, so do not start an orphan.
  if (int error = process_launch::end_with_parent(parent)) {
    if (error == ESRCH) ::_exit(0);
    report_and_exit(error_fd, error);
  }

  if (::dup2(input_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
      ::dup2(null_fd, STDERR_FILENO) < 0)
    report_and_exit(error_fd, errno);
  if (::chdir(folder) != 0) report_and_exit(error_fd, errno);
  // The parent's other descriptors (its sockets, its display connection) are not the child's.
  process_launch::close_descriptors_from(STDERR_FILENO + 1);
  ::execve(program, argv, envp);
  report_and_exit(error_fd, errno);
}

// What the child of start_bound is given: its input and the null device, above the standard
// three; and the pipe through which it reports a failed exec.
struct BoundDescriptors {
  Fd input, null_device, error_read, error_write;
};

Result<BoundDescriptors> open_bound_descriptors(const BoundCommand& command) {
  BoundDescriptors fds;
  // The child keeps its own copy of the input; ours closes on return.
  fds.input.reset(open_above_std(command.input.c_str(), O_RDONLY));
  if (!fds.input.valid()) return os_failure(errno);
  fds.null_device.reset(open_above_std("/dev/null", O_RDWR));
  if (!fds.null_device.valid()) return os_failure(errno);
  int error_pipe[2];
  if (int error = process_launch::make_cloexec_pipe(error_pipe)) return os_failure(error);
  fds.error_read.reset(error_pipe[0]);
  fds.error_write.reset(error_pipe[1]);
  return fds;
}

// The child's errno when its exec failed, 0 once the program runs (the pipe closed at exec).
int exec_error(const Fd& error_read) {
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(error_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  return n == sizeof child_error ? child_error : 0;
}

}  // namespace

Result<pid_t> start_bound(const BoundCommand& command) {
  auto fds = open_bound_descriptors(command);
  if (!fds.ok()) return Failure{fds.error()};

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
  std::vector<std::string> args = command.args, environment = command.environment;
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(environment);
  pid_t parent = ::getpid();

  // Signals stay blocked across fork so no handler of ours runs in the child.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0)
    exec_bound_child(parent, command.program.c_str(), command.folder.c_str(), argv.data(),
                     envp.data(), fds.value().input.get(), fds.value().null_device.get(),
                     fds.value().error_write.get());
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return os_failure(fork_error);

  fds.value().error_write.reset();  // the read then ends at exec or at the child's end
  if (int error = exec_error(fds.value().error_read)) {
    collect(pid);
    return os_failure(error);
  }
  return pid;
}

// --- start_detached, run_to_end ----------------------------------------------------------------

namespace {

// posix_spawn reports a failed exec (a missing program, for one) as its own result.
Result<pid_t> spawn_plain(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = argument_list(program, args);
  std::vector<char*> argv = c_strings(all);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return os_failure(error);
  return pid;
}

}  // namespace

Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& args) {
  auto started = spawn_plain(program, args);
  if (!started.ok()) return started;
  try {
    std::thread([pid = started.value()] { collect(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to collect it: the process has started all the same and is collected at the
    // application's end.
  }
  return started;
}

bool run_to_end(const std::string& program, const std::vector<std::string>& args) {
  auto started = spawn_plain(program, args);
  if (!started.ok()) return false;
  collect(started.value());
  return true;
}

// --- run_captured ------------------------------------------------------------------------------

namespace {

// Without a way to be woken when the program ends, look again this often.
constexpr std::chrono::milliseconds kFallbackTick{10};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  // The child gets its copies through dup2; no other child may inherit these, also not one that
  // another thread starts meanwhile.
  int fds[2];
  if (int error = process_launch::make_cloexec_pipe(fds)) return os_failure(error);
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return p;
}

struct GroupLeader {
  pid_t pid;
  Fd out, err;
};

Result<GroupLeader> start_group_leader(const std::string& program,
                                       const std::vector<std::string>& args) {
  auto out = make_pipe();
  if (!out.ok()) return Failure{out.error()};
  auto err = make_pipe();
  if (!err.ok()) return Failure{err.error()};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out.value().write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.value().write.get(), STDERR_FILENO);

  // Its own process group, so that at the end nothing it started can be left running.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t no_signals, default_signals;
  ::sigemptyset(&no_signals);
  ::sigemptyset(&default_signals);
  ::sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF | process_launch::spawn_flags());
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &no_signals);
  ::posix_spawnattr_setsigdefault(&attr, &default_signals);

  std::vector<std::string> all = argument_list(program, args);
  std::vector<char*> argv = c_strings(all);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (error != 0) return os_failure(error);
  return GroupLeader{pid, std::move(out.value().read), std::move(err.value().read)};
}

// Whether the process has ended, without collecting it (its group id stays reserved meanwhile).
Result<bool> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return os_failure(errno);
  }
}

// Kills the leader and whatever it started, then collects it. Errors do not matter here.
void kill_group_and_collect(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  collect(pid);
}

// Reads what is available now. `fd` becomes -1 at end of file. Returns an errno, or 0.
int drain(int& fd, std::string* sink) {
  char buffer[65536];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sink) sink->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      fd = -1;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The leader's pipes, read until it ends.
struct Reading {
  int out_fd, err_fd;
  int end_watch;  // readable when the leader ends, or -1
  std::string output;
};

// Reads what the leader writes while it runs, so one that writes more than a pipe holds is not
// stalled; its end wakes the wait at once. True once it has ended (not yet collected), false when
// the deadline came first.
Result<bool> read_until_end(pid_t leader, Reading& reading,
                            std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto ended = has_ended(leader);
    if (!ended.ok() || ended.value()) return ended;

    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (reading.end_watch < 0) wait = std::min(wait, kFallbackTick);
    pollfd fds[3] = {
        {reading.out_fd, POLLIN, 0}, {reading.err_fd, POLLIN, 0}, {reading.end_watch, POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR)
      return os_failure(errno);
    int error = drain(reading.out_fd, &reading.output);
    if (error == 0) error = drain(reading.err_fd, nullptr);
    if (error != 0) return os_failure(error);
  }
}

}  // namespace

Result<Captured> run_captured(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds time_limit) {
  auto started = start_group_leader(program, args);
  if (!started.ok()) return Failure{started.error()};
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  GroupLeader& leader = started.value();
  Fd end_watch(process_launch::watch_process_end(leader.pid));
  Reading reading{leader.out.get(), leader.err.get(), end_watch.get(), {}};

  auto ended = read_until_end(leader.pid, reading, deadline);
  if (!ended.ok() || !ended.value()) {
    kill_group_and_collect(leader.pid);
    if (!ended.ok()) return Failure{ended.error()};
    return Captured{true, 0, {}};
  }

  // The leader has ended but is not collected yet, so its group id still belongs to it: anything
  // it left running in its group goes now, and the pipes then reach their end.
  ::kill(-leader.pid, SIGKILL);
  int error = drain(reading.out_fd, &reading.output);
  if (error == 0) error = drain(reading.err_fd, nullptr);
  auto status = collect_status(leader.pid);
  if (error != 0) return os_failure(error);
  if (!status.ok()) return Failure{status.error()};
  return Captured{false, status.value(), std::move(reading.output)};
}

// --- collection, signals, statuses -------------------------------------------------------------

EndSeen collect_if_ended(pid_t pid) {
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  if (result == 0 || (result < 0 && errno == EINTR)) return {true, std::nullopt};
  if (result < 0) return {};  // not ours to collect after all: nothing is known of its end
  return {false, status};
}

bool collect_within(pid_t pid, std::chrono::milliseconds limit) {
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

void kill_and_collect(pid_t pid) {
  ::kill(pid, SIGKILL);
  collect(pid);
}

void kill_now(pid_t pid) {
  ::kill(pid, SIGKILL);
}

End end_of(int wait_status) {
  End end;
  if (WIFEXITED(wait_status)) {
    end.exited = true;
    end.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    end.signal = WTERMSIG(wait_status);
    end.core_dumped = WCOREDUMP(wait_status);
  }
  return end;
}

namespace {

struct SignalName {
  int number;
  const char* name;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
    {SIGSYS, "SIGSYS"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
};

}  // namespace

std::string signal_name(int signal) {
  for (const SignalName& s : kSignalNames)
    if (s.number == signal) return s.name;
  return "";
}

}  // namespace fw::child_process
