/*
 * Lets a test drive framework calls with no windowing system behind them. The platform's hooks are
 * lambdas that answer at once, and those a test wants to check write to a log shared by pointer. A
 * call carries a reply that puts its answers into a box, so a test builds the call, dispatches it
 * and then waits on the box. The log and the box each have their own mutex, so answers and hook
 * calls may come from another thread.
 */
#pragma once
// An application on a recording fake platform, and calls whose answers the test can wait for.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "framework/app.h"

namespace testing_support {

// What the fake windowing system was asked to do.
struct PlatformLog {
  // Held by the hooks for each write. A test may read the fields without it once no hook can still
  // be running.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> themes;  // (label, theme)
  int hides = 0, exits = 0;
};

inline fw::Platform fake_platform(std::shared_ptr<PlatformLog> log,
                                  std::set<std::string> windows = {"main"}) {
  fw::Platform p;
  // The set is captured by value, so the hook keeps its own copy after this function returns.
  p.has_window = [windows](std::string_view label) {
    return windows.count(std::string(label)) > 0;
  };
  p.show_window = p.unminimize_window = p.minimize_window = [](std::string_view) { return true; };
  p.focus_window = [](std::string_view, const fw::Activation&) { return true; };
  p.has_tray_host = [] { return true; };
  p.window_hidden = [](std::string_view) { return false; };
  p.hide_window = [log](std::string_view) {
    std::lock_guard lock(log->mutex);
    ++log->hides;
    return true;
  };
  p.set_window_theme = [log](std::string_view label, std::optional<std::string> theme) {
    std::lock_guard lock(log->mutex);
    log->themes.emplace_back(std::string(label), std::move(theme));
    return true;
  };
  // Raises the same counter as hide_window, so `hides` is the sum of both kinds.
  p.hide_application = [log] {
    std::lock_guard lock(log->mutex);
    ++log->hides;
    return true;
  };
  p.set_activation_policy = [](fw::ActivationPolicy) { return true; };
  p.request_exit = [log](int) {
    std::lock_guard lock(log->mutex);
    ++log->exits;
  };
  // Runs the task on the calling thread before returning, so posted work is done when post comes
  // back.
  p.post = [](std::function<void()> task) { task(); };
  // Drops the task: nothing delayed ever runs on this platform.
  p.post_after = [](std::chrono::milliseconds, std::function<void()>) {};
  // Fails although has_tray_host says true, so the application has to manage without a tray.
  p.create_tray = [](const fw::TraySpec&) -> fw::Result<std::string> {
    return fw::Failure{"no tray"};
  };
  p.run_script = [](std::string_view, std::string) {};
  return p;
}

// Collects the answers of one call; safe to outlive (late answers land in shared state).
class AnswerBox {
 public:
  fw::Reply reply() {
    return fw::Reply([state = state_](fw::Answer a) {
      std::lock_guard lock(state->mutex);
      // Answers are appended, not overwritten, so a call answered twice shows in count().
      state->answers.push_back(std::move(a));
      state->changed.notify_all();
    });
  }

  // The first answer, waiting for it (a generous bound only guards against a hung test).
  fw::Answer wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked before sleeping, so an answer that came before the wait is not
    // missed, and a spurious wakeup does not end it.
    state_->changed.wait_for(lock, bound, [this] { return !state_->answers.empty(); });
    if (state_->answers.empty()) return {false, nullptr, "<no answer>"};
    return state_->answers.front();
  }

  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<fw::Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline fw::Call make_call(AnswerBox& box, std::string name, fw::Json args = fw::Json::object(),
                          std::string label = "main", std::string origin = "bwc://localhost") {
  return fw::Call{std::move(name), std::move(args), std::move(label), std::move(origin),
                  box.reply()};
}

}  // namespace testing_support
