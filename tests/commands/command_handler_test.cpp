// The command table: names, argument decoding, answers and error texts of the six commands.

#include "commands/command_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "framework/exit_intent.h"
#include "services/installed_version/installed_version.h"
#include "tests/commands/fake_app.h"

namespace {

using fw::Json;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;

// One row of the table: a call and the answer it must get. `ok` picks which half is compared,
// `value` for a success and `error` for a failure. The other half is never looked at, so rows fill
// it with "" or nullptr.
struct CommandCase {
  std::string name;
  Json args;
  bool ok;
  Json value;         // when ok
  std::string error;  // when not ok
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Without it a failing row would be shown as raw bytes instead of its command and
// arguments.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name << " " << c.args.dump();
}

// Each row gets its own fixture, so no state passes from one row to the next. `log_` must stay
// declared before `app_`: members are initialised in declaration order, and the fake platform
// inside `app_` is built from `log_`.
class CommandTable : public ::testing::TestWithParam<CommandCase> {
 protected:
  std::shared_ptr<PlatformLog> log_ = std::make_shared<PlatformLog>();
  fw::App app_{config::settings(), fake_platform(log_)};
};

// Inline commands and every failure that happens before a probe starts answer before the handler
// returns.
TEST_P(CommandTable, AnswersBeforeReturning) {
  const CommandCase& c = GetParam();
  // The updater rows need this flag to succeed; FailsClearlyWhenTheFlagIsNotManaged shows the
  // answer without it. Rows of other commands run with it as well.
  app_.manage(std::make_shared<fw::ExitIntent>());
  AnswerBox box;
  {
    // The call lives only in this block, so the answer count below is taken after the call and its
    // reply have been destroyed.
    fw::Call call = make_call(box, c.name, c.args);
    // True means that the name belongs to a command, not that the command succeeded: rows
    // expecting an error want true here as well. The assertion after it ends the test rather than
    // let it wait for an answer that was not given in time.
    EXPECT_TRUE(commands::handle_command(app_, call));
    ASSERT_TRUE(call.reply.answered());
  }
  fw::Answer answer = box.wait();
  EXPECT_EQ(box.count(), 1u);
  EXPECT_EQ(answer.ok, c.ok) << answer.error;
  if (c.ok)
    EXPECT_EQ(answer.value, c.value);
  else
    EXPECT_EQ(answer.error, c.error);
}

#ifndef __APPLE__
// The stand-in probes of systems without privacy permissions.
const Json kStandInStatus = {{"supported", true},           {"accessibility", "unavailable"},
                             {"screen", "unavailable"},     {"camera", "unavailable"},
                             {"microphone", "unavailable"}, {"input", "not-determined"}};

// The second row passes a number as `target` and still succeeds: this command does not look at the
// argument, whereas request_native refuses the same value with a type error.
INSTANTIATE_TEST_SUITE_P(
    CheckNative, CommandTable,
    ::testing::Values(CommandCase{"check_native", Json::object(), true, kStandInStatus, ""},
                      CommandCase{"check_native", {{"target", 5}}, true, kStandInStatus, ""}));
#endif

// A target can fail in three ways, each with its own text: the key is absent, the value is not a
// string, or the string is not a known permission. Null counts as a wrong type, not as absent.
// Words are matched exactly, so "Screen" and " camera" are refused while "screen" and "camera"
// pass. An argument the command does not take, such as `path` in the camera row, is ignored
// whatever its type.
INSTANTIATE_TEST_SUITE_P(
    RequestNative, CommandTable,
    ::testing::Values(
        CommandCase{"request_native",
                    {{"target", "accessibility"}},
                    true,
                    {{"requested", "accessibility"}},
                    ""},
        CommandCase{"request_native", {{"target", "screen"}}, true, {{"requested", "screen"}}, ""},
        CommandCase{"request_native", {{"target", "input"}}, true, {{"requested", "input"}}, ""},
        CommandCase{"request_native",
                    {{"target", "camera"}, {"path", 1}},
                    true,
                    {{"requested", "camera"}},
                    ""},
        CommandCase{
            "request_native", {{"target", "microphone"}}, true, {{"requested", "microphone"}}, ""},
        CommandCase{
            "request_native", {{"target", "Screen"}}, false, nullptr, "unsupported permission"},
        CommandCase{
            "request_native", {{"target", "files"}}, false, nullptr, "unsupported permission"},
        CommandCase{
            "request_native", {{"target", "full-disk"}}, false, nullptr, "unsupported permission"},
        CommandCase{
            "request_native", {{"target", " camera"}}, false, nullptr, "unsupported permission"},
        CommandCase{"request_native", Json::object(), false, nullptr,
                    "invalid args `target` for command `request_native`: command request_native "
                    "missing required key target"},
        CommandCase{"request_native",
                    {{"target", 5}},
                    false,
                    nullptr,
                    "invalid args `target` for command `request_native`: invalid type: integer "
                    "`5`, expected a string"},
        CommandCase{"request_native",
                    {{"target", nullptr}},
                    false,
                    nullptr,
                    "invalid args `target` for command `request_native`: invalid type: null, "
                    "expected a string"},
        CommandCase{"request_native",
                    {{"target", Json::array({"camera"})}},
                    false,
                    nullptr,
                    "invalid args `target` for command `request_native`: invalid type: sequence, "
                    "expected a string"}));

// The platform here raises no announcement: the command answers false rather than fail.
INSTANTIATE_TEST_SUITE_P(
    Announce, CommandTable,
    ::testing::Values(
        CommandCase{"announce", {{"text", "已复制设备 ID"}}, true, false, ""},
        CommandCase{"announce", {{"text", "配对码无效"}, {"assertive", true}}, true, false, ""},
        CommandCase{"announce", Json::object(), false, nullptr,
                    "invalid args `text` for command `announce`: command announce missing "
                    "required key text"},
        CommandCase{"announce",
                    {{"text", ""}},
                    false,
                    nullptr,
                    "invalid args `text` for command `announce`: 1 to 1000 bytes expected"},
        CommandCase{"announce",
                    {{"text", std::string(1001, 'x')}},
                    false,
                    nullptr,
                    "invalid args `text` for command `announce`: 1 to 1000 bytes expected"},
        CommandCase{"announce",
                    {{"text", "x"}, {"assertive", "yes"}},
                    false,
                    nullptr,
                    "invalid args `assertive` for command `announce`: invalid type: string, "
                    "expected a boolean"}));

// Each row here is a refusal. "fda" is a valid target for the file probe but not a settings pane,
// so the two word lists must not be merged. The last row has a valid word under the wrong key and
// is reported as a missing `target`.
INSTANTIATE_TEST_SUITE_P(
    OpenPrivacySettings, CommandTable,
    ::testing::Values(
        CommandCase{
            "open_privacy_settings", {{"target", "fda"}}, false, nullptr, "unknown settings pane"},
        CommandCase{"open_privacy_settings",
                    {{"target", "Files"}},
                    false,
                    nullptr,
                    "unknown settings pane"},
        CommandCase{"open_privacy_settings",
                    {{"path", "files"}},
                    false,
                    nullptr,
                    "invalid args `target` for command `open_privacy_settings`: "
                    "command open_privacy_settings missing required key target"}));

// Refusals fit this table because they are answered before a probe starts, hence before the
// handler returns. The target is not trimmed: "desktop " is unknown. The last row has a valid
// target and still fails, so `path` is decoded before the probe runs too; unlike `target`, its
// error text admits null.
INSTANTIATE_TEST_SUITE_P(
    CheckNodeBeforeTheProbe, CommandTable,
    ::testing::Values(
        CommandCase{
            "check_node", {{"target", "Desktop"}}, false, nullptr, "unknown file permission probe"},
        CommandCase{"check_node",
                    {{"target", "desktop "}, {"path", ""}},
                    false,
                    nullptr,
                    "unknown file permission probe"},
        CommandCase{"check_node",
                    {{"path", "/tmp"}},
                    false,
                    nullptr,
                    "invalid args `target` for command `check_node`: command check_node missing "
                    "required key target"},
        CommandCase{"check_node",
                    {{"target", true}},
                    false,
                    nullptr,
                    "invalid args `target` for command `check_node`: invalid type: boolean "
                    "`true`, expected a string"},
        CommandCase{"check_node",
                    {{"target", "custom"}, {"path", 7}},
                    false,
                    nullptr,
                    "invalid args `path` for command `check_node`: invalid type: integer `7`, "
                    "expected a string or null"}));

// Both commands answer null, so these rows cannot tell them apart. What they do to the flag is
// checked in StoresTheExitIntentUnconditionally.
INSTANTIATE_TEST_SUITE_P(
    UpdaterRestart, CommandTable,
    ::testing::Values(CommandCase{"prepare_updater_restart", Json::object(), true, nullptr, ""},
                      CommandCase{"cancel_updater_restart", {{"target", 1}}, true, nullptr, ""}));

// A name outside the table is left to the caller: the handler returns false and keeps the reply
// unused, and dispatch_call then turns that into the error the page sees.
TEST(CommandNames, OtherNamesAreDeclinedAndReportedAsNotFound) {
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  for (std::string name : {"Check_native", "check_natives", "checkNative", "", "check_node "}) {
    AnswerBox box;
    {
      fw::Call call = make_call(box, name, {{"target", "desktop"}});
      EXPECT_FALSE(commands::handle_command(app, call)) << name;
      // The reply must still be free here, because the same call is passed on to dispatch_call,
      // which gives the one answer.
      EXPECT_FALSE(call.reply.answered()) << name;
      fw::dispatch_call(app, commands::handle_command, call);
    }
    fw::Answer answer = box.wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Command " + name + " not found");
  }
}

TEST(UpdaterRestart, StoresTheExitIntentUnconditionally) {
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  // The test keeps its own pointer to the flag handed to the app, so it can read after each
  // command what that command stored.
  auto intent = std::make_shared<fw::ExitIntent>();
  app.manage(intent);

  struct Step {
    std::string command;
    bool flag_after;
  };
  // Repeated commands tell storing from toggling: after the second step the flag is true, and a
  // toggle would make it false at the third, where true is expected. The first step cancels when
  // nothing was prepared, which must succeed too.
  const Step steps[] = {{"cancel_updater_restart", false}, {"prepare_updater_restart", true},
                        {"prepare_updater_restart", true}, {"cancel_updater_restart", false},
                        {"cancel_updater_restart", false}, {"prepare_updater_restart", true}};
  for (const Step& step : steps) {
    AnswerBox box;
    {
      fw::Call call = make_call(box, step.command);
      ASSERT_TRUE(commands::handle_command(app, call));
    }
    fw::Answer answer = box.wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(intent->value.load(), step.flag_after) << step.command;
  }
}

TEST(UpdaterRestart, FailsClearlyWhenTheFlagIsNotManaged) {
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  AnswerBox box;
  {
    fw::Call call = make_call(box, "prepare_updater_restart");
    // The command is still recognised, so the handler returns true; the lack of the flag shows
    // only in the answer.
    ASSERT_TRUE(commands::handle_command(app, call));
  }
  EXPECT_FALSE(box.wait().ok);
}

// installed_update follows the bundle's version stamp, read in turn as upgrades, removals and
// half-finished writes leave it: null while it names the running version, what differs otherwise.
// A malformed stamp changes nothing until it is whole.
TEST(InstalledUpdate, AnswersHowTheInstalledBundleDiffersFromTheRunningVersion) {
  namespace fs = std::filesystem;
  const std::string running = config::settings().identity.version;
  // The process id keeps test processes running at the same time from sharing one stamp file.
  fs::path stamp = fs::temp_directory_path() / ("bwc-command-stamp-" + std::to_string(::getpid()));
  auto newer = [&](const std::string& v) {
    return Json{{"kind", "newer"}, {"version", v}, {"running", running}};
  };
  // A version that differs without being newer has the kind "other". The rows hold only while the
  // running version lies above 0.0.1 and below 9.9.9.
  const Json older{{"kind", "other"}, {"version", "0.0.1"}, {"running", running}};
  const Json removed{{"kind", "removed"}, {"running", running}};
  struct StampCase {
    // No stamp and an empty stamp are different cases: a missing file is reported as removed,
    // while an empty one is malformed and leaves the last answer standing.
    std::optional<std::string> text;  // none: no stamp
    Json answer;
  };
  // The order of the rows matters, since they all go through one InstalledVersion. The fourth row
  // sets 9.9.10, taken from the first line with its blanks and carriage return stripped. The next
  // three are malformed and must repeat that answer, even the one that begins with 9.9.11. The
  // last row shows that a stamp coming back after a removal clears the report.
  const StampCase cases[] = {
      {running + "\n", nullptr},
      {"", nullptr},
      {"9.9.9\n", newer("9.9.9")},
      {"  9.9.10\r\nanything after the first line\n", newer("9.9.10")},
      {"9.", newer("9.9.10")},
      {std::string(3000, '\xfe'), newer("9.9.10")},
      {"9.9.11-" + std::string(100, 'a') + "\n", newer("9.9.10")},
      {"0.0.1", older},
      {std::nullopt, removed},
      {running + "\n", nullptr},
  };
  fs::remove(stamp);
  // The stamp must exist before InstalledVersion is built. A bundle without one at that moment is
  // never reported removed, and the row without a stamp would then fail.
  std::ofstream(stamp) << running << "\n";
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  auto installed = std::make_shared<services::InstalledVersion>(stamp, running);
  app.manage(installed);
  for (const StampCase& c : cases) {
    // Cut to 20 bytes so that the 3000-byte row does not flood a failure message.
    SCOPED_TRACE(c.text.value_or("(no stamp)").substr(0, 20));
    // Removing first leaves the row without text with no file at all, instead of the stamp of the
    // row before.
    fs::remove(stamp);
    if (c.text) std::ofstream(stamp, std::ios::binary) << *c.text;
    installed->refresh();  // what the folder watch does on a change
    AnswerBox box;
    {
      fw::Call call = make_call(box, "installed_update");
      ASSERT_TRUE(commands::handle_command(app, call));
    }
    fw::Answer answer = box.wait();
    // A difference is a successful answer carrying a value, not an error, even when the bundle has
    // been removed.
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, c.answer);
  }
  fs::remove(stamp);
}

// A bundle without a stamp at start (a development run) is never reported removed.
TEST(InstalledUpdate, ABundleUnstampedAtStartIsNeverRemoved) {
  namespace fs = std::filesystem;
  fs::path stamp = fs::temp_directory_path() / ("bwc-unstamped-" + std::to_string(::getpid()));
  // A leftover file of the same name would count as a stamp at start and defeat the test.
  fs::remove(stamp);
  services::InstalledVersion installed(stamp, config::settings().identity.version);
  // The stamp is missing both at construction and at this refresh, so nothing has changed in
  // between.
  installed.refresh();
  EXPECT_FALSE(installed.change());
}

TEST(InstalledUpdate, RestartForUpdateEndsTheApplicationForRealAndRestartsIt) {
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  auto intent = std::make_shared<fw::ExitIntent>();
  app.manage(intent);
  AnswerBox box;
  {
    fw::Call call = make_call(box, "restart_for_update");
    ASSERT_TRUE(commands::handle_command(app, call));
  }
  // The flag, the restart request and the exit are checked before the answer is awaited: all three
  // must be in place when the handler returns.
  EXPECT_TRUE(intent->value.load()) << "the exit request goes through, as after the tray's quit";
  EXPECT_TRUE(app.restart_requested());
  {
    // The lock has its own block so that it is released before the wait below; nothing that needs
    // the log is held up meanwhile.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->exits, 1);
  }
  // A worker posts the refusal, which runs only where the loop goes on, as the fake platform's
  // does. It uses `app`: the test waits for it before `app` goes.
  EXPECT_EQ(box.wait().error, "The application did not restart: the request to exit was refused.");
}

}  // namespace
