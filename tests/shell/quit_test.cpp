// Hide or quit: the state each event leaves the windows, the task bar, the flags, the manager and
// the event loop in.

#include "shell/quit.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/exit_intent.h"
#include "manager/manager_process.h"
#include "services/installed_version/installed_version.h"
#include "shell/flags.h"
#include "shell/tray.h"

namespace shell {
namespace {

// How a window looks to the user. Front: shown, not minimized, and given the focus.
enum class Look { Absent, Shown, Hidden, Minimized, Front };

// Running: held and supervised. Ended: it ended by itself and was collected; a restart may follow.
// Ending: the exit path began: the last manager still runs, none starts again. Stopped: none runs,
// none starts again. Absent: no holder, as before set-up has finished.
enum class Manager { Running, Ended, Ending, Stopped, Absent };

struct State {
  Look main = Look::Shown;
  Look other = Look::Shown;
  bool task_bar = true;                     // Regular activation policy: the windows are listed
  std::optional<int> ended = std::nullopt;  // the event loop ended, with this status
  bool intent = false;                      // ExitIntent
  bool native_exit = false;                 // ALLOW_NATIVE_EXIT
  Manager manager = Manager::Running;
};

std::string describe(Look look) {
  const char* names[] = {"absent", "shown", "hidden", "minimized", "front"};
  return names[static_cast<int>(look)];
}

std::string describe(Manager manager) {
  const char* names[] = {"running", "ended", "ending", "stopped", "absent"};
  return names[static_cast<int>(manager)];
}

std::string describe(const State& s) {
  return "main " + describe(s.main) + ", other " + describe(s.other) +
         (s.task_bar ? ", listed" : ", unlisted") +
         (s.ended ? ", loop ended " + std::to_string(*s.ended) : ", loop running") + ", intent " +
         (s.intent ? "set" : "unset") + ", native exit " + (s.native_exit ? "allowed" : "refused") +
         ", manager " + describe(s.manager);
}

// A stand-in manager: a real child that waits to be stopped.
pid_t start_stand_in_manager() {
  pid_t pid = -1;
  char sleep[] = "/bin/sleep", seconds[] = "600";
  char* argv[] = {sleep, seconds, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  return pid;
}

// A desktop with state, and the runtime's exit path: an exit request reaches the run-event handler
// at once (as it does from the main thread), and the loop ends unless the handler prevents it.
struct Desktop {
  struct Window {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    fw::Activation activation;
  };
  std::map<std::string, Window, std::less<>> windows{{"main", {}}, {"other", {}}};
  bool tray_host = true;
  bool task_bar = true;
  // Every window and policy request answers false (as for a window gone meanwhile) yet takes
  // effect: whether the steps after it ran shows in the state.
  bool requests_fail = false;
  std::optional<int> ended;
  std::vector<std::function<void()>> posted;
  fw::App* app = nullptr;

  fw::Platform platform() {
    auto change = [this](void (*apply)(Window&)) {
      return [this, apply](std::string_view label) {
        auto w = windows.find(label);
        if (w == windows.end()) return false;
        apply(w->second);
        return !requests_fail;
      };
    };
    fw::Platform p;
    p.has_window = [this](std::string_view label) { return windows.contains(label); };
    p.show_window = change([](Window& w) { w.visible = true; });
    p.hide_window = change([](Window& w) { w.visible = false; });
    p.minimize_window = change([](Window& w) { w.minimized = true; });
    p.unminimize_window = change([](Window& w) { w.minimized = false; });
    p.window_hidden = [this](std::string_view label) {
      auto w = windows.find(label);
      return w != windows.end() && !w->second.visible;
    };
    p.focus_window = [this](std::string_view label, const fw::Activation& activation) {
      auto w = windows.find(label);
      if (w == windows.end()) return false;
      w->second.focused = true;
      w->second.activation = activation;
      return !requests_fail;
    };
    p.hide_application = [this] {
      for (auto& [label, w] : windows) w.visible = false;
      return !requests_fail;
    };
    p.set_activation_policy = [this](fw::ActivationPolicy policy) {
      task_bar = policy == fw::ActivationPolicy::Regular;
      return !requests_fail;
    };
    p.has_tray_host = [this] { return tray_host; };
    p.request_exit = [this](int code) {
      fw::RunEvent request{fw::RunEvent::Kind::ExitRequested, code};
      on_run_event(*app, request);
      if (request.prevent_exit)
        app->restart_refused();
      else
        ended = code;
    };
    p.post = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
    p.post_after = [](std::chrono::milliseconds, std::function<void()>) {};
    p.watch_process_end = [](int, std::function<bool()>) {};
    return p;
  }

  // Runs what was posted to the main thread, as the event loop would.
  void run_posted() {
    for (auto& task : std::exchange(posted, {})) task();
  }

  // The exit event that follows the loop's end.
  void end_run() {
    ASSERT_TRUE(ended);
    fw::RunEvent exit{fw::RunEvent::Kind::Exit, ended};
    on_run_event(*app, exit);
  }

  Look look(std::string_view label) const {
    auto w = windows.find(label);
    if (w == windows.end()) return Look::Absent;
    if (!w->second.visible) return Look::Hidden;
    if (w->second.minimized) return Look::Minimized;
    return w->second.focused ? Look::Front : Look::Shown;
  }
};

Manager manager_of(fw::App& app) {
  auto holder = app.state<manager::ManagerProcess>();
  if (!holder) return Manager::Absent;
  if (holder->holds_manager()) return holder->supervising() ? Manager::Running : Manager::Ending;
  return holder->supervising() ? Manager::Ended : Manager::Stopped;
}

// The application in a given state, as set-up leaves it (nothing of it when the manager is Absent:
// set-up has not finished). Stops a manager still running when it goes.
class Console {
 public:
  Console(const State& before, bool tray_host, bool requests_fail = false)
      : app_(config::settings(), desktop.platform()) {
    desktop.app = &app_;
    desktop.tray_host = tray_host;
    desktop.requests_fail = requests_fail;
    desktop.task_bar = before.task_bar;
    set_window("main", before.main);
    set_window("other", before.other);
    ALLOW_NATIVE_EXIT = before.native_exit;
    if (before.manager == Manager::Absent) return;
    std::optional<manager::ManagerChild> child;
    if (before.manager == Manager::Running) child = manager::ManagerChild{start_stand_in_manager()};
    holder_ = std::make_shared<manager::ManagerProcess>(child);
    EXPECT_TRUE(app_.manage(holder_));
    intent_ = std::make_shared<fw::ExitIntent>();
    intent_->value = before.intent;
    EXPECT_TRUE(app_.manage(intent_));
  }

  ~Console() {
    if (holder_) holder_->stop();
    ALLOW_NATIVE_EXIT = false;
  }

  fw::App& app() { return app_; }

  State state() {
    return {desktop.look("main"),
            desktop.look("other"),
            desktop.task_bar,
            desktop.ended,
            intent_ && intent_->value.load(),
            ALLOW_NATIVE_EXIT.load(),
            manager_of(app_)};
  }

  Desktop desktop;

 private:
  void set_window(const std::string& label, Look look) {
    if (look == Look::Absent) {
      desktop.windows.erase(label);
      return;
    }
    Desktop::Window& w = desktop.windows[label];
    w.visible = look != Look::Hidden;
    w.minimized = look == Look::Minimized;
    w.focused = look == Look::Front;
  }

  fw::App app_;
  std::shared_ptr<manager::ManagerProcess> holder_;
  std::shared_ptr<fw::ExitIntent> intent_;
};

enum class Event {
  ExitRequested,
  CloseMain,
  CloseOther,
  TerminationRequest,
  TrayOpen,
  TrayQuit,
  TrayUnknown,
  SecondLaunch,
  SecondLaunchQuit,
  SecondLaunchHidden,
  Signal,
  TrayHostLeft,
  TrayHostKnown,
};

struct Case {
  const char* name;
  bool tray_host;
  State before;
  Event event;
  State after;
  bool prevented;  // the close or termination held back; false where the event has none
};

constexpr Look kShown = Look::Shown, kHidden = Look::Hidden, kMin = Look::Minimized,
               kFront = Look::Front, kAbsent = Look::Absent;
constexpr Manager kRunning = Manager::Running, kEnded = Manager::Ended, kEnding = Manager::Ending,
                  kStopped = Manager::Stopped, kNoManager = Manager::Absent;
constexpr std::nullopt_t kLooping = std::nullopt;  // the event loop has not ended
constexpr bool kListed = true, kUnlisted = false;

// Columns of a state: main window, other window, task-bar entry, the loop's end, ExitIntent,
// ALLOW_NATIVE_EXIT, the manager.
// clang-format off
const std::vector<Case> kCases = {
    {"an exit request without intent puts the window away", true,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::ExitRequested,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, false},
    {"an exit request with intent goes through; the manager is the last one", true,
     {kShown, kShown, kListed, kLooping, true, false, kRunning}, Event::ExitRequested,
     {kShown, kShown, kListed, 0, true, false, kEnding}, false},
    {"an exit request ignores the native exit flag", true,
     {kShown, kShown, kListed, kLooping, false, true, kRunning}, Event::ExitRequested,
     {kHidden, kShown, kUnlisted, kLooping, false, true, kRunning}, false},
    {"an exit request without a main window still drops the task-bar entry", true,
     {kAbsent, kShown, kListed, kLooping, false, false, kRunning}, Event::ExitRequested,
     {kAbsent, kShown, kUnlisted, kLooping, false, false, kRunning}, false},
    {"an exit request before set-up has finished goes through", true,
     {kShown, kShown, kListed, kLooping, false, false, kNoManager}, Event::ExitRequested,
     {kShown, kShown, kListed, 0, false, false, kNoManager}, false},
    {"a close request hides even with intent", true,
     {kShown, kShown, kListed, kLooping, true, true, kRunning}, Event::CloseMain,
     {kHidden, kShown, kUnlisted, kLooping, true, true, kRunning}, true},
    {"a close request hides the window that asked", true,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::CloseOther,
     {kShown, kHidden, kUnlisted, kLooping, false, false, kRunning}, true},
    {"a termination request without the native flag hides the application", true,
     {kShown, kShown, kListed, kLooping, true, false, kRunning}, Event::TerminationRequest,
     {kHidden, kHidden, kUnlisted, kLooping, true, false, kRunning}, true},
    {"a termination request with the native flag ends", true,
     {kShown, kShown, kListed, kLooping, false, true, kRunning}, Event::TerminationRequest,
     {kShown, kShown, kListed, kLooping, false, true, kRunning}, false},
    {"tray open shows a hidden window in front, listed", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayOpen,
     {kFront, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"tray open unminimizes", true,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, Event::TrayOpen,
     {kFront, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"tray open without a main window only restores the task-bar entry", true,
     {kAbsent, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayOpen,
     {kAbsent, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"tray quit sets both flags and ends; the manager is the last one", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayQuit,
     {kHidden, kShown, kUnlisted, 0, true, true, kEnding}, false},
    {"tray quit with the manager already ended ends", true,
     {kShown, kShown, kListed, kLooping, false, false, kEnded}, Event::TrayQuit,
     {kShown, kShown, kListed, 0, true, true, kStopped}, false},
    {"an unknown tray entry does nothing", true,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::TrayUnknown,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"a second launch shows the window in front", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::SecondLaunch,
     {kFront, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"a second launch with --quit ends as the tray's quit does", true,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::SecondLaunchQuit,
     {kShown, kShown, kListed, 0, true, true, kEnding}, false},
    {"a second launch with --quit before set-up has finished ends", true,
     {kShown, kShown, kListed, kLooping, false, false, kNoManager}, Event::SecondLaunchQuit,
     {kShown, kShown, kListed, 0, false, true, kNoManager}, false},
    {"a signal stops the manager at once and ends", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::Signal,
     {kHidden, kShown, kUnlisted, 0, true, true, kStopped}, false},
    {"a signal with the manager already ended ends", true,
     {kShown, kShown, kListed, kLooping, false, false, kEnded}, Event::Signal,
     {kShown, kShown, kListed, 0, true, true, kStopped}, false},
    {"a signal before set-up has finished ends", true,
     {kShown, kShown, kListed, kLooping, false, false, kNoManager}, Event::Signal,
     {kShown, kShown, kListed, 0, false, true, kNoManager}, false},
    // Without a tray host there is no way back from hiding: the window is minimized instead and
    // keeps its task-bar entry.
    {"without a tray host, a close request minimizes", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::CloseMain,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, true},
    {"without a tray host, a termination request minimizes", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::TerminationRequest,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, true},
    {"without a tray host, a prevented exit request minimizes", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::ExitRequested,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"without a tray host, tray quit still ends", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::TrayQuit,
     {kShown, kShown, kListed, 0, true, true, kEnding}, false},
    {"without a tray host, a second launch shows as ever", false,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, Event::SecondLaunch,
     {kFront, kShown, kListed, kLooping, false, false, kRunning}, false},
    // The tray host leaving takes the way back to a hidden window with it: the window is listed
    // again, minimized. A shown window is left as it is.
    {"the tray host leaving lists a hidden window, minimized", false,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayHostLeft,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"the tray host leaving leaves a shown window alone", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::TrayHostLeft,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, false},
    // A start with --hidden: the window waits unshown until the bus says whether a tray shows.
    {"started hidden, a tray host known keeps the window in the tray", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayHostKnown,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, false},
    {"started hidden, no tray host known lists the window, minimized", false,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::TrayHostKnown,
     {kMin, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"no tray host known leaves a window already shown alone", false,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::TrayHostKnown,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, false},
    {"a second launch with --hidden leaves the window hidden", true,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, Event::SecondLaunchHidden,
     {kHidden, kShown, kUnlisted, kLooping, false, false, kRunning}, false},
    {"a second launch with --hidden leaves a shown window as it is", true,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, Event::SecondLaunchHidden,
     {kShown, kShown, kListed, kLooping, false, false, kRunning}, false},
};
// clang-format on

// Delivers the event; answers whether the close or termination was held back.
bool deliver(Console& console, Event event) {
  fw::App& app = console.app();
  switch (event) {
    case Event::ExitRequested:
      app.exit(0);
      return false;
    case Event::CloseMain:
    case Event::CloseOther: {
      fw::WindowEvent window{fw::WindowEvent::Kind::CloseRequested,
                             event == Event::CloseMain ? "main" : "other"};
      on_window_event(app, window);
      return window.prevent_close;
    }
    case Event::TerminationRequest:
      return !application_should_terminate(app);
    case Event::TrayOpen:
      on_tray_menu(app, "open");
      return false;
    case Event::TrayQuit:
      on_tray_menu(app, "quit");
      return false;
    case Event::TrayUnknown:
      on_tray_menu(app, "preferences");
      return false;
    case Event::SecondLaunch:
    case Event::SecondLaunchQuit: {
      // The launch arrives on a worker: nothing changes until the main thread runs what it posted.
      const std::string before = describe(console.state());
      on_second_launch(app, {event == Event::SecondLaunch ? "--show" : "--quit"}, "/somewhere", {});
      EXPECT_EQ(describe(console.state()), before) << "changed on the worker";
      EXPECT_FALSE(console.desktop.posted.empty());
      console.desktop.run_posted();
      return false;
    }
    case Event::SecondLaunchHidden:
      on_second_launch(app, {"--hidden"}, "/somewhere", {});
      console.desktop.run_posted();
      return false;
    case Event::Signal:
      on_termination_signal(app);
      return false;
    case Event::TrayHostLeft:
    case Event::TrayHostKnown: {
      fw::RunEvent tray{event == Event::TrayHostLeft ? fw::RunEvent::Kind::TrayHostLeft
                                                     : fw::RunEvent::Kind::TrayHostKnown,
                        std::nullopt};
      on_run_event(app, tray);
      EXPECT_FALSE(tray.prevent_exit);
      return false;
    }
  }
  return false;
}

class HideOrQuit : public ::testing::TestWithParam<bool> {};

TEST_P(HideOrQuit, EachEventLeavesItsStateAndFailedRequestsDoNotStopTheSteps) {
  const bool requests_fail = GetParam();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Console console(c.before, c.tray_host, requests_fail);

    bool prevented = deliver(console, c.event);

    EXPECT_EQ(describe(console.state()), describe(c.after));
    EXPECT_EQ(prevented, c.prevented);
    // The application really ends: the exit event that follows stops the manager for good.
    if (console.state().ended) {
      console.desktop.end_run();
      EXPECT_EQ(manager_of(console.app()), c.before.manager == kNoManager ? kNoManager : kStopped);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, HideOrQuit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "failing" : "succeeding"; });

// The launcher's focus token that came with a second launch is what the window is focused with.
TEST(HideOrQuit, ASecondLaunchFocusesTheWindowWithTheLaunchersToken) {
  struct TokenCase {
    const char* name;
    fw::Activation activation;
  };
  const TokenCase cases[] = {
      {"Wayland activation token", {"wl-7f3a", ""}},
      {"X11 startup id", {"", "menu-42_TIME99"}},
      {"none", {}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Console console({.main = kHidden, .manager = kNoManager}, true);
    on_second_launch(console.app(), {}, "/", c.activation);
    console.desktop.run_posted();
    const Desktop::Window& main = console.desktop.windows.at("main");
    EXPECT_EQ(console.desktop.look("main"), kFront);
    EXPECT_EQ(main.activation.token, c.activation.token);
    EXPECT_EQ(main.activation.startup_id, c.activation.startup_id);
  }
}

// A tray host that appears later brings hiding back.
TEST(HideOrQuit, HidingComesBackWhenATrayHostAppears) {
  Console console({}, false);
  fw::WindowEvent close{fw::WindowEvent::Kind::CloseRequested, "main"};
  on_window_event(console.app(), close);
  EXPECT_EQ(console.desktop.look("main"), kMin);
  console.desktop.tray_host = true;
  on_window_event(console.app(), close);
  EXPECT_EQ(console.desktop.look("main"), kHidden);
  EXPECT_FALSE(console.desktop.task_bar);
}

// A second launch while a newer version is installed under the running one is the new version's:
// the running one ends as the tray's quit does and restarts into it, instead of showing itself.
TEST(InstalledVersionTest, ASecondLaunchHandsOverToANewerInstalledVersion) {
  namespace fs = std::filesystem;
  const std::string running = config::settings().identity.version;
  struct StampCase {
    const char* name;
    std::optional<std::string> stamp;  // the stamp's text at the second launch; none: no file
    bool restarts;
  };
  const StampCase cases[] = {
      {"the running version", running + "\n", false},
      {"a newer version, as dpkg left it", "9.9.9\n", true},
      {"no stamp (a development bundle)", std::nullopt, false},
      {"an empty stamp", " \n", false},
  };
  fs::path stamp = fs::temp_directory_path() / ("bwc-stamp-" + std::to_string(::getpid()));
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(stamp) << running << "\n";
    Console console({.main = kHidden, .task_bar = kUnlisted}, true);
    fw::App& app = console.app();
    ASSERT_TRUE(app.manage(std::make_shared<services::InstalledVersion>(stamp, running)));
    // Changed after the last read: the launch itself must look, not rely on the folder watch.
    fs::remove(stamp);
    if (c.stamp) std::ofstream(stamp) << *c.stamp;

    on_second_launch(app, {"--show"}, "/", {});
    console.desktop.run_posted();

    EXPECT_EQ(app.restart_requested(), c.restarts);
    State restarted{
        .main = kHidden, .task_bar = kUnlisted, .ended = 0, .intent = true, .manager = kEnding};
    State shown{.main = kFront};
    EXPECT_EQ(describe(console.state()), describe(c.restarts ? restarted : shown));
  }
  fs::remove(stamp);
}

}  // namespace
}  // namespace shell
