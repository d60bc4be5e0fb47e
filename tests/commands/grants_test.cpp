// The grant list as the bridge applies it: platform operations run only for the main window showing
// the embedded interface; the shell's commands answer every window.

#include "config/grants.h"

#include <gtest/gtest.h>

#include "commands/command_handler.h"
#include "services/app_info/app_info.h"
#include "services/autostart/autostart.h"
#include "services/resources/resources.h"
#include "services/window_theme/window_theme.h"
#include "tests/commands/fake_app.h"

namespace {

using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;

// Every platform operation the interface calls.
const char* const kUsedByTheInterface[] = {
    "app:version",
    "app:name",
    "app:identifier",
    "window:set_theme",
    "autostart:enable",
    "autostart:disable",
    "autostart:is_enabled",
    "process:restart",
    "updater:check",
    "updater:download",
    "updater:install",
    "resources:close",
    "notifications:enable",
    "notifications:disable",
    "notifications:is_enabled",
};

// The third argument says whether the window shows the embedded interface. A grant needs the
// operation, the window label and this flag together, so each operation is tried once with
// everything right and then with one condition broken at a time.
TEST(GrantList, TheInterfaceOperationsRunFromTheMainWindowOnly) {
  for (const char* op : kUsedByTheInterface) {
    EXPECT_TRUE(config::is_granted(op, "main", true)) << op;
    EXPECT_FALSE(config::is_granted(op, "main", false)) << op << " from another origin";
    // Labels are compared exactly: another case, a trailing space or an empty label is refused
    // just like a different window.
    for (const char* label : {"other", "Main", "main ", ""})
      EXPECT_FALSE(config::is_granted(op, label, true)) << op << " from " << label;
  }
}

// Window and flag are right throughout, so the name alone decides. The last entries are near
// misses on granted names: a bare prefix, a missing half, an extra part as in "app:version:x",
// another case, and the empty name. "check_native" is a shell command rather than a platform
// operation, so the list refuses it even though the dispatch answers it.
TEST(GrantList, RefusesWhatTheListLeavesOut) {
  for (const char* op : {"process:exit",
                         "window:close",
                         "window:hide",
                         "window:show",
                         "window:destroy",
                         "window:create",
                         "window:set_size",
                         "window:set_focus",
                         "window:set_always_on_top",
                         "app:exit",
                         "app:hide",
                         "app:show",
                         "app:set_theme",
                         "webview:create",
                         "webview:set_zoom",
                         "webview:clear_all_browsing_data",
                         "log:log",
                         "shell:open",
                         "fs:read",
                         "updater",
                         "updater:",
                         ":check",
                         "app:version:x",
                         "APP:version",
                         "check_native",
                         ""})
    EXPECT_FALSE(config::is_granted(op, "main", true)) << op;
}

TEST(GrantList, HoldsOneHundredAndFourOperations) {
  // The array at the top holds 15 names, so this total also covers grants that are not spelled out
  // here. Adding or removing a grant has to change this number too.
  EXPECT_EQ(config::granted_operation_count(), 104u);
}

// Through the bridge's dispatch, with the real command handler and a registered service.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.register_service(services::app_info_service());
    app_.register_service(services::autostart_service());
    app_.register_service(services::window_theme_service());
    app_.register_service(services::resources_service());
  }

  // The defaults describe an accepted caller's origin and an empty argument object, so a test
  // states just what it varies.
  fw::Answer call(const std::string& name, const std::string& label,
                  const std::string& origin = "bwc://localhost",
                  fw::Json args = fw::Json::object()) {
    // The box is declared outside the block because it must outlive the call that answers into it.
    AnswerBox box;
    {
      // The call ends with this block, before the wait below, so the answer cannot depend on this
      // function still holding it.
      fw::Call c = make_call(box, name, std::move(args), label, origin);
      fw::dispatch_call(app_, commands::handle_command, c);
    }
    return box.wait();
  }

  // Must stay declared before app_: members are initialized in declaration order, and app_'s
  // initializer hands this log to the fake platform. The tests read through it what the platform
  // was asked to do.
  std::shared_ptr<PlatformLog> log_ = std::make_shared<PlatformLog>();
  fw::App app_{config::settings(), fake_platform(log_, {"main", "second"})};
};

TEST_F(Dispatch, GrantedOperationsRunFromMainOnly) {
  struct Case {
    std::string name;
    fw::Json args;
  };
  // "resources:close" needs a live id, so a resource is added while the array is built, and its id
  // goes into the arguments.
  const Case cases[] = {
      {"app:version", fw::Json::object()},
      {"app:name", fw::Json::object()},
      {"app:identifier", fw::Json::object()},
      {"autostart:is_enabled", fw::Json::object()},
      {"window:set_theme", {{"theme", "dark"}}},
      {"resources:close", {{"rid", app_.resources().add(std::make_shared<int>(1))}}},
  };
  // The refused call comes first with the same arguments, so a refusal that still acted would show
  // up afterwards.
  for (const Case& c : cases) {
    fw::Answer refused = call(c.name, "second", "bwc://localhost", c.args);
    EXPECT_FALSE(refused.ok) << c.name;
    fw::Answer answer = call(c.name, "main", "bwc://localhost", c.args);
    EXPECT_TRUE(answer.ok) << c.name << ": " << answer.error;
  }
  EXPECT_EQ(call("app:version", "main").value, config::settings().identity.version);
  // "window:set_theme" was called twice, from "second" and from "main". One recorded theme means
  // the refused call did not reach the platform; two would mean that it did.
  EXPECT_EQ(log_->themes.size(), 1u);
}

TEST_F(Dispatch, RefusalsNameTheOperationAndDoNothing) {
  struct Case {
    std::string name, label, origin;
  };
  // The first three fail on the operation, the fourth on the window, and the last two on the
  // origin. The very last differs from the accepted origin in both scheme and host, though it
  // looks alike.
  const Case cases[] = {{"process:exit", "main", "bwc://localhost"},
                        {"window:close", "main", "bwc://localhost"},
                        {"window:hide", "main", "bwc://localhost"},
                        {"app:version", "second", "bwc://localhost"},
                        {"app:version", "main", "http://127.0.0.1:43120"},
                        {"app:version", "main", "https://bwc.localhost"}};
  for (const Case& c : cases) {
    fw::Answer answer = call(c.name, c.label, c.origin);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_NE(answer.error.find(c.name), std::string::npos) << answer.error;
    // A failed answer alone could have another cause, such as an operation nobody handles. This
    // phrase shows that the grant list was what refused.
    EXPECT_NE(answer.error.find("grant list"), std::string::npos) << answer.error;
  }
  EXPECT_EQ(log_->hides, 0);
  EXPECT_EQ(log_->exits, 0);
}

// "check_native" is absent from the grant list, as the test above shows, and still succeeds from
// "second": commands are not held to the list.
TEST_F(Dispatch, CommandsAnswerAnyWindow) {
  for (const char* label : {"main", "second"}) {
    fw::Answer answer = call("check_native", label);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["supported"], true);
  }
}

}  // namespace
