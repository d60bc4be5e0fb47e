#pragma once
// What the console does when its Agent manager ends, and what it tells the page. The decisions
// live here, apart from processes and timers, so that every case can be checked with a fake clock.
//
// The manager ends with a status of its own when it cannot serve (the port is held, the key cannot
// be written, its folder is refused): such a known cause is shown and waits for the user, since
// starting again would meet the same cause. Any other end (a signal, a crash, any other status) is
// unexpected: the manager is started again after 1, 2, 4, 8 and 16 s, at most 5 times in 5
// minutes; after that the console gives up and shows why.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "config/local_service.h"

namespace manager {

// How a manager ended: the signal that ended it, or else its exit status.
struct ManagerEnd {
  int status = 0;
  int signal = 0;  // 0: it exited with `status`
};

// From the status that waitpid reports.
ManagerEnd manager_end_from_wait_status(int wait_status);

// "信号 SIGKILL", "退出状态 1".
std::string end_cause(const ManagerEnd& end);

// Who holds the Agent's port when the manager could not take it.
struct PortHolder {
  enum class Kind { None, ThisUser, OtherAccount };
  Kind kind = Kind::None;
  std::string account;  // OtherAccount: the account's name, empty when it cannot be read
};

// The text shown while `port` belongs to someone else (None: no listener is left, the text of a
// program of this user's stands).
std::string port_held_text(const PortHolder& holder,
                           std::uint16_t port = config::local_service::kPort);

// Facts read when the manager ended, for the texts of its known causes.
struct EndFacts {
  PortHolder port;             // status 3: who holds the first-choice port
  std::string folder_problem;  // status 8: why the Agent's folder is refused, empty when unknown
};

// The manager's statuses whose cause is known, and their texts; none for an unexpected end.
std::optional<std::string> known_cause_text(const ManagerEnd& end, const EndFacts& facts);
bool is_known_cause(const ManagerEnd& end);

inline constexpr std::string_view kRestartingText = "Agent 管理器意外退出，正在重新启动…";
// A manager that stopped answering is ended by the console, and this is its cause.
inline constexpr std::string_view kHungText = "Agent 管理器无响应";

struct ManagerState {
  enum class Kind { Running, Restarting, Stopped };
  Kind kind = Kind::Running;
  std::string message;  // empty while running
  bool can_restart = false;
};

// "running", "restarting", "stopped".
std::string_view state_name(ManagerState::Kind kind);

class ManagerSupervision {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kMaxRestarts = 5;
  static constexpr std::chrono::minutes kRestartWindow{5};

  // The manager ended. Answers the delay after which to start it again, or none: the state then
  // says why it stays stopped.
  std::optional<std::chrono::seconds> on_end(const ManagerEnd& end, const EndFacts& facts,
                                             Clock::time_point now);
  void on_started();
  // The console ends the manager because it stopped answering: its end, which follows, is told
  // by that cause rather than by the signal that ended it.
  void on_hung() { hung_ = true; }
  // The manager could not be started at all (its program or script is gone, say).
  void on_start_failed(std::string message);
  // No manager may be started now (the bundle holds another version's files): stopped with the
  // reason, and nothing for the user's restart to do.
  void on_start_refused(std::string message);
  // The user starts it again: the restarts so far no longer count.
  void reset_backoff();

  const ManagerState& state() const { return state_; }
  // Stopped because a start was refused, not because the manager failed.
  bool refused() const { return refused_; }

 private:
  ManagerState state_;
  bool refused_ = false;
  bool hung_ = false;
  std::deque<Clock::time_point> restarts_;  // within the last kRestartWindow
};

}  // namespace manager
