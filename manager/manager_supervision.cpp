/*
 * Turns a manager's end into a decision and a state for the page: the wait status is decoded,
 * checked for a known cause, and then leads either to Stopped or to a restart after a growing
 * delay. Starts, failures and refusals overwrite the same state. The class only answers the delay;
 * its caller has to wait and start. It takes no lock, and the time is passed in.
 */
#include "manager/manager_supervision.h"

#include <utility>

#include "config/local_service.h"
#include "framework/child_process.h"

namespace manager {
namespace {

namespace exit_status = config::local_service::exit_status;

}  // namespace

ManagerEnd manager_end_from_wait_status(int wait_status) {
  fw::child_process::End end = fw::child_process::end_of(wait_status);
  return {end.exited ? end.status : 0, end.signal};
}

std::string end_cause(const ManagerEnd& end) {
  if (end.signal) {
    std::string name = fw::child_process::signal_name(end.signal);
    return "信号 " + (name.empty() ? std::to_string(end.signal) : name);
  }
  return "退出状态 " + std::to_string(end.status);
}

std::string port_held_text(const PortHolder& holder, std::uint16_t port) {
  const std::string prefix = "本机服务端口 " + std::to_string(port) + " 已被";
  if (holder.kind != PortHolder::Kind::OtherAccount)
    return prefix + "其他程序占用，Agent 无法启动。";
  if (holder.account.empty()) return prefix + "其他账户的程序占用，Agent 无法启动。";
  return prefix + "其他账户（" + holder.account + "）的程序占用，Agent 无法启动。";
}

// A signal rules out a known cause first: manager_end_from_wait_status leaves the status at 0 for
// a manager that did not exit.
std::optional<std::string> known_cause_text(const ManagerEnd& end, const EndFacts& facts) {
  if (end.signal) return std::nullopt;
  switch (end.status) {
    case exit_status::kPortHeld:
      return port_held_text(facts.port);
    case exit_status::kKeyNotWritten:
      return "无法写入本机密钥";
    case exit_status::kKeyNoSpace:
      return "无法写入本机密钥：磁盘空间不足";
    case exit_status::kKeyReadOnly:
      return "无法写入本机密钥：磁盘为只读";
    case exit_status::kKeyNoPermission:
      return "无法写入本机密钥：没有写入权限";
    case exit_status::kFolderRefused:
      if (facts.folder_problem.empty()) return "Agent 数据目录不安全";
      return "Agent 数据目录不安全：" + facts.folder_problem;
    default:
      return std::nullopt;
  }
}

bool is_known_cause(const ManagerEnd& end) {
  // Empty facts are enough here: they change the wording, never whether there is a text.
  return known_cause_text(end, {}).has_value();
}

std::string_view state_name(ManagerState::Kind kind) {
  switch (kind) {
    case ManagerState::Kind::Running:
      return "running";
    case ManagerState::Kind::Restarting:
      return "restarting";
    case ManagerState::Kind::Stopped:
      return "stopped";
  }
  return "stopped";
}

std::optional<std::chrono::seconds> ManagerSupervision::on_end(const ManagerEnd& end,
                                                               const EndFacts& facts,
                                                               Clock::time_point now) {
  refused_ = false;
  // Read and cleared in one step, so the mark counts for this end only. With it set, even an exit
  // with a known status goes on to the restart rules below.
  bool hung = std::exchange(hung_, false);
  if (auto text = known_cause_text(end, facts); text && !hung) {
    state_ = {ManagerState::Kind::Stopped, *text, true};
    return std::nullopt;
  }
  while (!restarts_.empty() && now - restarts_.front() >= kRestartWindow) restarts_.pop_front();
  if (restarts_.size() >= kMaxRestarts) {
    std::string cause =
        hung ? std::string(kHungText) : "Agent 管理器已退出（" + end_cause(end) + "）";
    state_ = {ManagerState::Kind::Stopped, cause, true};
    return std::nullopt;
  }
  // The delay doubles with each restart still in the window: none gives 1 << 0 = 1 s, four give 16
  // s, and at five the branch above has returned. Ends at 0, 10 and 301 s get 1, 2 and 2 s, since
  // the first has left the window by then.
  std::chrono::seconds delay{1 << restarts_.size()};
  restarts_.push_back(now);
  std::string text =
      hung ? std::string(kHungText) + "，正在重新启动…" : std::string(kRestartingText);
  state_ = {ManagerState::Kind::Restarting, text, false};
  return delay;
}

// Keeps restarts_, so a manager that starts well but soon ends again still runs into the limit.
void ManagerSupervision::on_started() {
  refused_ = false;
  hung_ = false;
  state_ = {ManagerState::Kind::Running, "", false};
}

void ManagerSupervision::on_start_failed(std::string message) {
  refused_ = false;
  state_ = {ManagerState::Kind::Stopped, std::move(message), true};
}

void ManagerSupervision::on_start_refused(std::string message) {
  refused_ = true;
  state_ = {ManagerState::Kind::Stopped, std::move(message), false};
}

void ManagerSupervision::reset_backoff() {
  restarts_.clear();
}

}  // namespace manager
