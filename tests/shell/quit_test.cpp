// Hide or quit: which requests each event leads to, and whether the exit or close is prevented.

#include "shell/quit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
};

struct Case {
  const char* name;
  bool exit_intent;
  bool allow_native_exit;
  bool main_window_exists;
  Event event;
  std::vector<std::string> actions;
  bool prevented;  // exit, close or termination held back; false where the event has none
  bool exit_intent_after;
  bool allow_native_exit_after;
};

// Columns: flags before (ExitIntent, ALLOW_NATIVE_EXIT), whether "main" exists, the event; then
// the requests made, whether it was prevented, and the flags after.
// clang-format off
const std::vector<Case> kCases = {
    {"exit request without intent hides",
     false, false, true,  Event::ExitRequested,
     {"hide main", "policy accessory"}, true, false, false},
    {"exit request with intent goes through",
     true,  false, true,  Event::ExitRequested,
     {}, false, true, false},
    {"exit request ignores the native exit flag",
     false, true,  true,  Event::ExitRequested,
     {"hide main", "policy accessory"}, true, false, true},
    {"exit request without a main window still drops the task-bar entry",
     false, false, false, Event::ExitRequested,
     {"policy accessory"}, true, false, false},
    {"close request hides even with intent",
     true,  true,  true,  Event::CloseMain,
     {"hide main", "policy accessory"}, true, true, true},
    {"close request hides the window that asked",
     false, false, true,  Event::CloseOther,
     {"hide other", "policy accessory"}, true, false, false},
    {"termination request without the native flag hides the application",
     true,  false, true,  Event::TerminationRequest,
     {"hide application", "policy accessory"}, true, true, false},
    {"termination request with the native flag ends",
     false, true,  true,  Event::TerminationRequest,
     {}, false, false, true},
    {"tray open shows, unminimizes and focuses",
     false, false, true,  Event::TrayOpen,
     {"policy regular", "show main", "unminimize main", "focus main"}, false, false, false},
    {"tray open without a main window only restores the task-bar entry",
     false, false, false, Event::TrayOpen,
     {"policy regular"}, false, false, false},
    {"tray quit sets both flags, then asks to exit",
     false, false, true,  Event::TrayQuit,
     {"exit 0"}, false, true, true},
    {"an unknown tray entry does nothing",
     false, false, true,  Event::TrayUnknown,
     {}, false, false, false},
    {"second launch shows the main window from the main thread",
     false, false, true,  Event::SecondLaunch,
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
      on_second_launch(app, {"--flag"}, "/somewhere");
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
    desktop.windows = c.main_window_exists ? std::vector<std::string>{"main", "other"}
                                           : std::vector<std::string>{"other"};
    fw::App app(config::settings(), desktop.platform());
    auto intent = std::make_shared<ExitIntent>();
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

TEST(HideOrQuit, FlagsAreStoredBeforeTheExitIsRequested) {
  fakes::RecordingDesktop desktop;
  fw::App app(config::settings(), desktop.platform());
  auto intent = std::make_shared<ExitIntent>();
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

}  // namespace
}  // namespace shell
