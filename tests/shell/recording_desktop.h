#pragma once
// A recording stand-in for the windowing system: every request the handlers make is written down
// as a short text ("show main", "policy accessory", "exit 0", ...).

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "framework/app.h"

namespace shell::fakes {

struct RecordingDesktop {
  std::vector<std::string> actions;
  std::vector<std::string> scripts;  // run in a window's page, "<label>: <script>"
  std::vector<std::string> windows{"main"};
  bool requests_fail = false;  // every window and policy request reports failure
  bool tray_host = true;       // a tray host shows the tray icon
  bool main_hidden = false;    // the main window is hidden (withdrawn)
  std::vector<std::function<bool()>> process_watches;
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::vector<fw::TraySpec> trays;
  std::function<void(int)> on_exit_request;  // extra check at the moment an exit is requested

  fw::Platform platform() {
    auto window_request = [this](const char* verb) {
      return [this, verb](std::string_view label) {
        actions.push_back(std::string(verb) + " " + std::string(label));
        return !requests_fail;
      };
    };
    fw::Platform p;
    p.has_window = [this](std::string_view label) {
      for (const auto& w : windows)
        if (w == label) return true;
      return false;
    };
    p.show_window = window_request("show");
    p.hide_window = window_request("hide");
    p.unminimize_window = window_request("unminimize");
    p.minimize_window = window_request("minimize");
    p.window_hidden = [this](std::string_view label) { return label == "main" && main_hidden; };
    // "focus main", with the launcher's activation where one came: "focus main token=… id=…".
    p.focus_window = [this](std::string_view label, const fw::Activation& activation) {
      std::string action = "focus " + std::string(label);
      if (!activation.token.empty()) action += " token=" + activation.token;
      if (!activation.startup_id.empty()) action += " id=" + activation.startup_id;
      actions.push_back(action);
      return !requests_fail;
    };
    p.set_window_theme = [this](std::string_view label, std::optional<std::string>) {
      actions.push_back("theme " + std::string(label));
      return !requests_fail;
    };
    p.hide_application = [this] {
      actions.push_back("hide application");
      return !requests_fail;
    };
    p.set_activation_policy = [this](fw::ActivationPolicy policy) {
      actions.push_back(policy == fw::ActivationPolicy::Regular ? "policy regular"
                                                                : "policy accessory");
      return !requests_fail;
    };
    p.has_tray_host = [this] { return tray_host; };
    p.watch_process_end = [this](int, std::function<bool()> on_end) {
      process_watches.push_back(std::move(on_end));
    };
    p.request_exit = [this](int code) {
      if (on_exit_request) on_exit_request(code);
      actions.push_back("exit " + std::to_string(code));
    };
    p.post = [this](std::function<void()> task) {
      actions.push_back("post");
      posted.push_back(std::move(task));
    };
    p.post_after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      delayed.emplace_back(delay, std::move(task));
    };
    p.create_tray = [this](const fw::TraySpec& spec) -> fw::Result<std::string> {
      trays.push_back(spec);
      return spec.id;
    };
    p.run_script = [this](std::string_view label, std::string script) {
      scripts.push_back(std::string(label) + ": " + script);
    };
    return p;
  }

  // Runs the tasks posted for later, as the event loop would once their time has come.
  void run_delayed() {
    auto tasks = std::exchange(delayed, {});
    for (auto& task : tasks) task.second();
  }

  // Runs what was posted to the main thread, as the event loop would.
  void run_posted() {
    auto tasks = std::exchange(posted, {});
    for (auto& task : tasks) task();
  }
};

}  // namespace shell::fakes
