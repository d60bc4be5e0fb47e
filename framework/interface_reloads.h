#pragma once
// When the web view's process ends (a crash, memory exhausted, or a new web library installed
// under the running console), the interface is loaded again at once, in a new web process. A page
// that keeps ending its process would loop: at most 3 reloads within 60 s, after which the window
// shows a plain message with a button to reload, and the count starts again from that press.

#include <chrono>
#include <deque>

namespace fw {

class InterfaceReloads {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether the interface may be reloaded now; a reload that may is counted.
  bool may_reload(Clock::time_point now);
  // The user reloads: the reloads so far no longer count.
  void reset() { reloads_.clear(); }

 private:
  std::deque<Clock::time_point> reloads_;  // within the last kWindow
};

inline constexpr const char* kInterfaceEndedText = "界面进程意外退出";
inline constexpr const char* kReloadInterfaceText = "重新加载";

}  // namespace fw
