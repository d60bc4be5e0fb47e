// Hide or quit: which requests each event leads to, and whether the exit or close is prevented.

#include "shell/quit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/exit_intent.h"
#include "services/installed_version/installed_version.h"
#include "shell/flags.h"
#include "shell/tray.h"
#include "tests/shell/recording_desktop.h"

namespace shell {
namespace {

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
};

struct Case {
  const char* name;
  bool tray_host;
  bool exit_intent;
  bool allow_native_exit;
  bool main_window_exists;
  Event event;
  std::vector<std::string> actions;
  bool prevented;  // exit, close or termination held back; false where the event has none
  bool exit_intent_after;
  bool allow_native_exit_after;
};

// Columns: whether a tray host is there, flags before (ExitIntent, ALLOW_NATIVE_EXIT), whether
// "main" exists, the event; then the requests made, whether it was prevented, and the flags after.
// clang-format off
const std::vector<Case> kCases = {
    {"exit request without intent hides",
     true,  false, false, true,  Event::ExitRequested,
     {"hide main", "policy accessory"}, true, false, false},
    {"exit request with intent goes through",
     true,  true,  false, true,  Event::ExitRequested,
     {}, false, true, false},
    {"exit request ignores the native exit flag",
     true,  false, true,  true,  Event::ExitRequested,
     {"hide main", "policy accessory"}, true, false, true},
    {"exit request without a main window still drops the task-bar entry",
     true,  false, false, false, Event::ExitRequested,
     {"policy accessory"}, true, false, false},
    {"close request hides even with intent",
     true,  true,  true,  true,  Event::CloseMain,
     {"hide main", "policy accessory"}, true, true, true},
    {"close request hides the window that asked",
     true,  false, false, true,  Event::CloseOther,
     {"hide other", "policy accessory"}, true, false, false},
    {"termination request without the native flag hides the application",
     true,  true,  false, true,  Event::TerminationRequest,
     {"hide application", "policy accessory"}, true, true, false},
    {"termination request with the native flag ends",
     true,  false, true,  true,  Event::TerminationRequest,
     {}, false, false, true},
    {"tray open shows, unminimizes and focuses",
     true,  false, false, true,  Event::TrayOpen,
     {"policy regular", "show main", "unminimize main", "focus main"}, false, false, false},
    {"tray open without a main window only restores the task-bar entry",
     true,  false, false, false, Event::TrayOpen,
     {"policy regular"}, false, false, false},
    {"tray quit sets both flags, then asks to exit",
     true,  false, false, true,  Event::TrayQuit,
     {"exit 0"}, false, true, true},
    {"an unknown tray entry does nothing",
     true,  false, false, true,  Event::TrayUnknown,
     {}, false, false, false},
    {"second launch shows the main window from the main thread",
     true,  false, false, true,  Event::SecondLaunch,
     {"post", "policy regular", "show main", "unminimize main", "focus main"}, false, false, false},
    {"second launch with --quit ends as the tray's quit does, from the main thread",
     true,  false, false, true,  Event::SecondLaunchQuit,
     {"post", "exit 0"}, false, true, true},
    // Without a tray host there is no way back from hiding: the window is minimized instead and
    // keeps its task-bar entry.
    {"without a tray host, a close request minimizes",
     false, false, false, true,  Event::CloseMain,
     {"minimize main"}, true, false, false},
    {"without a tray host, a termination request minimizes",
     false, false, false, true,  Event::TerminationRequest,
     {"minimize main"}, true, false, false},
    {"without a tray host, a prevented exit request minimizes",
     false, false, false, true,  Event::ExitRequested,
     {"minimize main"}, true, false, false},
    {"without a tray host, tray quit still ends",
     false, false, false, true,  Event::TrayQuit,
     {"exit 0"}, false, true, true},
    {"without a tray host, a second launch shows as ever",
     false, false, false, true,  Event::SecondLaunch,
     {"post", "policy regular", "show main", "unminimize main", "focus main"}, false, false, false},
};
// clang-format on

// Delivers the event; answers whether it was prevented.
bool deliver(fw::App& app, fakes::RecordingDesktop& desktop, Event event) {
  switch (event) {
    case Event::ExitRequested: {
      fw::RunEvent run{fw::RunEvent::Kind::ExitRequested, 0};
      on_run_event(app, run);
      return run.prevent_exit;
    }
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
    case Event::SecondLaunchQuit:
      on_second_launch(app, {event == Event::SecondLaunch ? "--show" : "--quit"}, "/somewhere", {});
      // Nothing but the post happens on the calling worker.
      EXPECT_EQ(desktop.actions, std::vector<std::string>{"post"});
      desktop.run_posted();
      return false;
  }
  return false;
}

class HideOrQuit : public ::testing::TestWithParam<bool> {};

TEST_P(HideOrQuit, EachEventTakesItsStepsAndFailedRequestsDoNotStopThem) {
  const bool requests_fail = GetParam();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingDesktop desktop;
    desktop.requests_fail = requests_fail;
    desktop.tray_host = c.tray_host;
    desktop.windows = c.main_window_exists ? std::vector<std::string>{"main", "other"}
                                           : std::vector<std::string>{"other"};
    fw::App app(config::settings(), desktop.platform());
    auto intent = std::make_shared<fw::ExitIntent>();
    intent->value = c.exit_intent;
    ASSERT_TRUE(app.manage(intent));
    ALLOW_NATIVE_EXIT = c.allow_native_exit;

    bool prevented = deliver(app, desktop, c.event);

    EXPECT_EQ(desktop.actions, c.actions);
    EXPECT_EQ(prevented, c.prevented);
    EXPECT_EQ(intent->value.load(), c.exit_intent_after);
    EXPECT_EQ(ALLOW_NATIVE_EXIT.load(), c.allow_native_exit_after);
  }
  ALLOW_NATIVE_EXIT = false;
}

INSTANTIATE_TEST_SUITE_P(Requests, HideOrQuit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "failing" : "succeeding"; });

// The launcher's focus token that came with a second launch is what the window is focused with.
TEST(HideOrQuit, ASecondLaunchFocusesTheWindowWithTheLaunchersToken) {
  struct TokenCase {
    const char* name;
    fw::Activation activation;
    const char* focus;
  };
  const TokenCase cases[] = {
      {"Wayland activation token", {"wl-7f3a", ""}, "focus main token=wl-7f3a"},
      {"X11 startup id", {"", "menu-42_TIME99"}, "focus main id=menu-42_TIME99"},
      {"none", {}, "focus main"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingDesktop desktop;
    fw::App app(config::settings(), desktop.platform());
    on_second_launch(app, {}, "/", c.activation);
    desktop.run_posted();
    ASSERT_FALSE(desktop.actions.empty());
    EXPECT_EQ(desktop.actions.back(), c.focus);
  }
}

// A tray host that appears later brings hiding back.
TEST(HideOrQuit, HidingComesBackWhenATrayHostAppears) {
  fakes::RecordingDesktop desktop;
  desktop.tray_host = false;
  fw::App app(config::settings(), desktop.platform());
  fw::WindowEvent close{fw::WindowEvent::Kind::CloseRequested, "main"};
  on_window_event(app, close);
  desktop.tray_host = true;
  on_window_event(app, close);
  EXPECT_EQ(desktop.actions,
            (std::vector<std::string>{"minimize main", "hide main", "policy accessory"}));
}

// The tray host leaving takes the way back to a hidden window with it: the window is listed again,
// minimized. A shown (or minimized) window is left as it is.
TEST(HideOrQuit, AHiddenWindowIsListedMinimizedWhenTheTrayHostLeaves) {
  for (bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    fakes::RecordingDesktop desktop;
    desktop.main_hidden = hidden;
    desktop.tray_host = false;
    fw::App app(config::settings(), desktop.platform());
    fw::RunEvent left{fw::RunEvent::Kind::TrayHostLeft, std::nullopt};
    on_run_event(app, left);
    const std::vector<std::string> listed{"policy regular", "minimize main", "show main"};
    EXPECT_EQ(desktop.actions, hidden ? listed : std::vector<std::string>{});
    EXPECT_FALSE(left.prevent_exit);
  }
}

TEST(HideOrQuit, FlagsAreStoredBeforeTheExitIsRequested) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto intent = std::make_shared<fw::ExitIntent>();
  ASSERT_TRUE(app.manage(intent));
  bool both_set_at_request = false;
  desktop.on_exit_request = [&](int) {
    both_set_at_request = intent->value.load() && ALLOW_NATIVE_EXIT.load();
  };

  on_tray_menu(app, "quit");

  EXPECT_TRUE(both_set_at_request);
  // The exit request that follows goes through.
  fw::RunEvent run{fw::RunEvent::Kind::ExitRequested, 0};
  on_run_event(app, run);
  EXPECT_FALSE(run.prevent_exit);
  ALLOW_NATIVE_EXIT = false;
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
    fakes::RecordingDesktop desktop;
    fw::App app(config::settings(), desktop.platform());
    auto intent = std::make_shared<fw::ExitIntent>();
    ASSERT_TRUE(app.manage(intent));
    ASSERT_TRUE(app.manage(std::make_shared<services::InstalledVersion>(stamp, running)));
    // Changed after the last read: the launch itself must look, not rely on the folder watch.
    fs::remove(stamp);
    if (c.stamp) std::ofstream(stamp) << *c.stamp;

    on_second_launch(app, {"--show"}, "/", {});
    desktop.run_posted();

    EXPECT_EQ(app.restart_requested(), c.restarts);
    EXPECT_EQ(intent->value.load(), c.restarts);
    if (c.restarts)
      EXPECT_EQ(desktop.actions, (std::vector<std::string>{"post", "exit 0"}));
    else
      EXPECT_EQ(desktop.actions.back(), "focus main");
  }
  fs::remove(stamp);
}

}  // namespace
}  // namespace shell
