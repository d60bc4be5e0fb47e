#include "commands/file_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/os_error.h"
#include "framework/process_launch.h"

extern char** environ;

namespace commands {
namespace {

constexpr std::array<std::string_view, 9> kTargets = {
    "ssd", "fda", "movies", "custom", "desktop", "library", "pictures", "documents", "downloads",
};

// Without a way to be woken when the probe ends, look again this often.
constexpr std::chrono::milliseconds kFallbackTick{10};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

fw::Result<Pipe> make_pipe() {
  // The probe gets its copies through dup2; no other child may inherit these, also not one that
  // another thread starts meanwhile.
  int fds[2];
  if (int error = fw::process_launch::make_cloexec_pipe(fds))
    return fw::Failure{fw::os_error_text(error)};
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return p;
}

struct ProbeProcess {
  pid_t pid;
  Fd out, err;
};

fw::Result<ProbeProcess> start_probe(const ProbePaths& paths, const std::string& target,
                                     const std::string& path) {
  auto out = make_pipe();
  if (!out.ok()) return fw::Failure{out.error()};
  auto err = make_pipe();
  if (!err.ok()) return fw::Failure{err.error()};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.value().write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.value().write.get(), STDERR_FILENO);

  // Its own process group, so that at the end nothing it started can be left running.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF | fw::process_launch::spawn_flags());
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);

  std::string node = paths.node.string(), probe = paths.probe.string();
  std::array<char*, 5> argv = {node.data(), probe.data(), const_cast<char*>(target.c_str()),
                               const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int error = posix_spawn(&pid, node.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return fw::Failure{fw::os_error_text(error)};
  return ProbeProcess{pid, std::move(out.value().read), std::move(err.value().read)};
}

// A descriptor that becomes readable when the process ends, where the system has one.
Fd watch_end(pid_t pid) {
  return Fd(fw::process_launch::watch_process_end(pid));
}

// Whether the process has ended, without collecting it (its group id stays reserved meanwhile).
fw::Result<bool> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return fw::Failure{fw::os_error_text(errno)};
  }
}

fw::Result<int> collect(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fw::Failure{fw::os_error_text(errno)};
  return status;
}

// Kills the probe and whatever it started, then collects it. Errors do not matter here.
void kill_and_collect(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  (void)collect(pid);
}

// Reads what is available now. `fd` becomes -1 at end of file. Returns an errno, or 0.
int drain(int& fd, std::string* sink) {
  char buffer[65536];
  while (fd >= 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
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

bool is_file_probe_target(std::string_view target) {
  return std::find(kTargets.begin(), kTargets.end(), target) != kTargets.end();
}

fw::Json probe_timeout_answer() {
  return fw::Json::object(
      {{"status", "timeout"},
       {"detail", "可能正在等待 macOS 权限确认。请处理系统提示后再重新检测。"}});
}

fw::Result<ProbePaths> probe_paths(const fw::App& app) {
  auto exe_dir = app.executable_dir();
  if (!exe_dir.ok()) return fw::Failure{exe_dir.error()};
  auto resources = app.resource_dir();
  if (!resources.ok()) return fw::Failure{resources.error()};
  return ProbePaths{exe_dir.value() / "bwc-node", resources.value() / "permissions" / "probe.cjs"};
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    for (const SignalName& s : kSignalNames)
      if (s.number == sig) text += std::string(" (") + s.name + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(wait_status);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t valid = length == 0 ? 0 : 1;
    for (; valid < length && i + valid < bytes.size(); ++valid) {
      auto b = static_cast<unsigned char>(bytes[i + valid]);
      if (b < (valid == 1 ? low : 0x80) || b > (valid == 1 ? high : 0xBF)) break;
    }
    if (length != 0 && valid == length) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      // The longest start of a valid sequence becomes one replacement character.
      text += kReplacement;
      i += std::max<std::size_t>(valid, 1);
    }
  }
  return text;
}

fw::Result<fw::Json> run_file_probe(const ProbePaths& paths, const std::string& target,
                                    const std::string& path, std::chrono::milliseconds time_limit) {
  if (!is_file_probe_target(target)) return fw::Failure{"unknown file permission probe"};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(paths.node, ec) ||
      !std::filesystem::is_regular_file(paths.probe, ec))
    return fw::Failure{"Missing bundled Node or permission probe: " + paths.node.string() + " " +
                       paths.probe.string()};

  auto started = start_probe(paths, target, path);
  if (!started.ok()) return fw::Failure{started.error()};
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  ProbeProcess& probe = started.value();
  Fd end_watch = watch_end(probe.pid);
  int out_fd = probe.out.get(), err_fd = probe.err.get();
  std::string output;

  // Output is read while the probe runs, so a probe that writes more than a pipe holds is not
  // stalled; the end of the process wakes the loop at once.
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_and_collect(probe.pid);
      return probe_timeout_answer();
    }
    auto ended = has_ended(probe.pid);
    if (!ended.ok()) {
      kill_and_collect(probe.pid);
      return fw::Failure{ended.error()};
    }
    if (ended.value()) break;

    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (end_watch.get() < 0) wait = std::min(wait, kFallbackTick);
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {end_watch.get(), POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      int error = errno;
      kill_and_collect(probe.pid);
      return fw::Failure{fw::os_error_text(error)};
    }
    int error = drain(out_fd, &output);
    if (error == 0) error = drain(err_fd, nullptr);
    if (error != 0) {
      kill_and_collect(probe.pid);
      return fw::Failure{fw::os_error_text(error)};
    }
  }

  // The probe has ended but is not collected yet, so its group id still belongs to it: anything it
  // left running in its group goes now, and the pipes then reach their end.
  kill(-probe.pid, SIGKILL);
  int error = drain(out_fd, &output);
  if (error == 0) error = drain(err_fd, nullptr);
  auto status = collect(probe.pid);
  if (error != 0) return fw::Failure{fw::os_error_text(error)};
  if (!status.ok()) return fw::Failure{status.error()};

  std::string text = decode_utf8_lossy(output);
  fw::Json value = fw::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return fw::Failure{"Node exit=" + describe_wait_status(status.value()) +
                       " invalid response: " + text};
  return value;
}

}  // namespace commands
