// Status words from the probes' raw answers, settings panes, and the opener process.

#include "commands/privacy_permissions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/child_process.h"

namespace {

namespace fs = std::filesystem;

// The same raw number means different things to different probes: 1 is granted for trust but
// denied for media and input. The three mappings therefore cannot share one table.
TEST(PermissionStatus, RawAnswersMapToStatusWords) {
  struct Case {
    std::int32_t raw;
    std::string_view trust, media, input;
  };
  // Values outside the known range, here -1 and 4, read as "unavailable" for trust and media.
  // Input has no such word: everything tried other than 0 and 1 gives "not-determined".
  const Case cases[] = {
      {0, "denied", "not-determined", "granted"},
      {1, "granted", "denied", "denied"},  // camera 1: restricted by policy
      {2, "unavailable", "denied", "not-determined"},
      {3, "unavailable", "granted", "not-determined"},
      {-1, "unavailable", "unavailable", "not-determined"},
      {4, "unavailable", "unavailable", "not-determined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands::trust_status(c.raw), c.trust) << c.raw;
    EXPECT_EQ(commands::media_status(c.raw), c.media) << c.raw;
    EXPECT_EQ(commands::input_status(c.raw), c.input) << c.raw;
  }
}

// The status words depend on the machine running the test, so only the presence and type of each
// one is checked.
TEST(PermissionStatus, CheckAlwaysAnswersEveryKey) {
  fw::Json answer = commands::check_native();
  EXPECT_EQ(answer["supported"], true);
  for (const char* key : {"accessibility", "screen", "camera", "microphone", "input"})
    ASSERT_TRUE(answer.contains(key) && answer[key].is_string()) << key;
  // Five status words plus "supported" make six; a key added to the answer must be counted here.
  EXPECT_EQ(answer.size(), 6u);
}

TEST(SettingsPanes, TargetsNameTheirPanes) {
  const std::pair<std::string_view, std::string_view> panes[] = {
      {"accessibility", "Privacy_Accessibility"}, {"screen", "Privacy_ScreenCapture"},
      {"input", "Privacy_ListenEvent"},           {"camera", "Privacy_Camera"},
      {"microphone", "Privacy_Microphone"},       {"files", "Privacy_FilesAndFolders"},
      {"full-disk", "Privacy_AllFiles"},
  };
  for (const auto& [target, pane] : panes) EXPECT_EQ(commands::settings_pane(target), pane);
  // Lookup is exact: "Files" differs in case and "full_disk" in its underscore, and both give no
  // pane instead of a nearest match.
  for (std::string_view unknown : {"fda", "Files", "", "disk", "full_disk"})
    EXPECT_FALSE(commands::settings_pane(unknown).has_value()) << unknown;
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("bwc-opener-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in opener that records its arguments, one per line, and ends.
  std::string recording_opener() {
    fs::path script = dir_ / "open";
    // The script writes to "args.partial" and then renames it within the same folder, so once
    // "args" exists its content is complete. The temporary stream closes at the end of this
    // statement; Linux refuses to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                 (dir_ / "args.partial").string() + "\"\nmv \"" +
                                 (dir_ / "args.partial").string() + "\" \"" +
                                 (dir_ / "args").string() + "\"\n";
    // Grants the execute bit, without which the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  fs::path dir_;
};

// Waits for a condition the opener brings about; the bound only guards against a hung test.
template <class F>
bool eventually(F condition) {
  // 3000 rounds of 10 ms give about 30 seconds before giving up.
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An ended child keeps its /proc entry until its parent waits for it, so a missing entry shows it
// was collected and not merely that it ended.
bool process_gone(pid_t pid) {
  return !fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(Opener, StartsTheOpenerWithTheOneUrlAndLeavesNoProcessBehind) {
  auto started = fw::child_process::start_detached(
      recording_opener(), {commands::settings_pane_url("Privacy_FilesAndFolders")});
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));
  std::ifstream in(dir_ / "args");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // One line means one argument, since the script prints each on its own line. The "?" arrives
  // untouched.
  EXPECT_EQ(content,
            "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders\n");
  // Collected by the application, not left as a finished process.
  EXPECT_TRUE(eventually([&] { return process_gone(started.value()); }));
}

TEST_F(Opener, AnswersNullAtOnceAndTheSystemErrorWhenTheOpenerCannotStart) {
  auto opened = commands::open_privacy_settings("full-disk", recording_opener());
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Success carries a JSON null, not the opener's process id or result.
  EXPECT_EQ(opened.value(), nullptr);
  // The answer does not wait for the opener; its folder is removed only once it has written there.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); }));

  // The folder exists but the program does not, so starting it fails with ENOENT, which is 2 on
  // Linux. That failure comes back in the answer itself.
  auto missing = commands::open_privacy_settings("screen", (dir_ / "no-such-opener").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The opener given here can run, so the error comes from the target name alone.
  auto unknown = commands::open_privacy_settings("fda", recording_opener());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown settings pane");
}

}  // namespace
