// Launch at login against a temporary home: the entry is written for the executable's canonical
// path, read back by GLib's own desktop entry parser, reported, and removed.

#include "services/autostart/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "tests/commands/fake_app.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;
using testing_support::ScopedEnv;

// Checks launch at login from file name to finished entry inside a throwaway home folder. SetUp
// points HOME there and unsets XDG_CONFIG_HOME before each test, so entries are written and looked
// up under root_ and not in the real user's session. Entries made by enable, or by the service's
// operations, are parsed by GLib in the two static helpers, whose results are compared with the
// executable's path. TearDown deletes the folder while HOME still points into it, because the
// fixture's members outlive that call.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder. The
    // spaces in the name put a space into every path below it.
    root_ = fs::temp_directory_path() / ("bwc autostart " + std::to_string(getpid()));
    fs::create_directories(root_ / "home");
    home_.set((root_ / "home").string());
    xdg_.unset();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The command line GLib would start from the entry: the Exec key read as a desktop entry
  // value, then split into words the way a launcher does. Empty when GLib rejects the entry.
  static std::vector<std::string> command_in_entry(const fs::path& entry) {
    // GLib refuses to load an entry whose TryExec or Exec program can't be found as an executable
    // file, so the caller's program must exist with its execute permission set, or the result is
    // empty.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return {};
    // The string is a separate allocation: it outlives info and is freed below. Key-file escapes
    // are already undone in it, shell quoting is not. Inside double quotes, four backslashes in
    // the file are two here and one after the split.
    char* exec = g_desktop_app_info_get_string(info, "Exec");
    g_object_unref(info);
    char** argv = nullptr;
    std::vector<std::string> words;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (char** a = argv; *a; ++a) words.emplace_back(*a);
      g_strfreev(argv);
    }
    g_free(exec);
    return words;
  }

  // The TryExec key as a launcher reads it: the session skips the entry once that file is gone.
  static std::string try_exec_in_entry(const fs::path& entry) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return {};
    char* value = g_desktop_app_info_get_string(info, "TryExec");
    g_object_unref(info);
    // The value is null when the entry has no TryExec key, and a std::string can't be built from
    // null.
    std::string path = value ? value : "";
    g_free(value);
    return path;
  }

  fs::path root_;
  ScopedEnv home_{"HOME"}, xdg_{"XDG_CONFIG_HOME"};
};

TEST_F(Autostart, TheEntryLivesInTheUsersAutostartFolder) {
  const fs::path home_entry =
      root_ / "home" / ".config" / "autostart" / "Brindlewood Console.desktop";
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // An absolute XDG_CONFIG_HOME replaces ~/.config. A relative one is ignored, as the XDG base
  // directory rules ask, and gives the same path as an unset one.
  const Case cases[] = {
      {std::nullopt, home_entry},
      {(root_ / "config").string(), root_ / "config" / "autostart" / "Brindlewood Console.desktop"},
      {"relative/config", home_entry}};
  for (const Case& c : cases) {
    if (c.xdg)
      xdg_.set(*c.xdg);
    else
      xdg_.unset();
    auto path = services::autostart::entry_path("Brindlewood Console");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path.value(), c.expected);
  }
}

TEST_F(Autostart, FileNamesAreSafe) {
  // A slash becomes an underscore and leading dots are dropped, so "../x" ends as "_x" and can't
  // climb out of the folder or make a hidden file. An empty name still needs a file, hence
  // "application".
  const std::pair<std::string, std::string> cases[] = {
      {"Brindlewood Console", "Brindlewood Console"},
      {"a/b", "a_b"},
      {"../x", "_x"},
      {".hidden", "hidden"},
      {"", "application"}};
  for (const auto& [name, file] : cases) EXPECT_EQ(services::autostart::safe_file_name(name), file);
}

TEST_F(Autostart, EnableQueryDisable) {
  // An executable path that needs every kind of quoting the format has.
  fs::path exe = root_ / "App Folder $HOME `x` \"q\" 'a' \\b" / "brindlewood console";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  const std::string name = "Brindlewood Console";

  ASSERT_EQ(services::autostart::is_enabled(name).value(), false);
  ASSERT_TRUE(services::autostart::enable(name, exe, {"--hidden"}).ok());
  ASSERT_TRUE(services::autostart::enable(name, exe, {"--hidden"}).ok());  // again: replaced
  EXPECT_EQ(services::autostart::is_enabled(name).value(), true);

  fs::path entry = services::autostart::entry_path(name).value();
  EXPECT_EQ(command_in_entry(entry), (std::vector<std::string>{exe.string(), "--hidden"}));
  EXPECT_EQ(try_exec_in_entry(entry), exe.string());
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator{}),
            1);

  ASSERT_TRUE(services::autostart::disable(name).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(services::autostart::is_enabled(name).value(), false);
  EXPECT_TRUE(services::autostart::disable(name).ok());  // nothing to remove
}

// At the next start an entry of the earlier form (no arguments) for this executable gains the
// arguments; an entry of another copy, one the user edited, or none is left as it is.
TEST_F(Autostart, AnEntryOfTheEarlierFormIsBroughtUpToDate) {
  namespace autostart = services::autostart;
  const std::string name = "Brindlewood Console";
  const fs::path exe = "/usr/lib/brindlewood-console/brindlewood-console";
  const autostart::Arguments args{"--hidden"};
  const std::string earlier = autostart::desktop_entry(name, exe, {});
  const std::string current = autostart::desktop_entry(name, exe, args);
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no entry (launch at login off)
    bool rewritten;
    std::optional<std::string> after;
  };
  const std::string other = autostart::desktop_entry(name, "/opt/other copy/console", {});
  const std::string edited = earlier + "X-GNOME-Autostart-Delay=10\n";
  const Case cases[] = {
      {"launch at login off", std::nullopt, false, std::nullopt},
      {"the earlier form", earlier, true, current},
      {"already today's form", current, false, current},
      {"another copy's entry", other, false, other},
      {"an entry the user edited", edited, false, edited},
  };
  fs::path entry = autostart::entry_path(name).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(entry.parent_path());
    if (c.before) {
      fs::create_directories(entry.parent_path());
      std::ofstream(entry) << *c.before;
    }
    auto refreshed = autostart::refresh(name, exe, args);
    ASSERT_TRUE(refreshed.ok()) << refreshed.error();
    EXPECT_EQ(refreshed.value(), c.rewritten);
    std::ifstream in(entry);
    std::optional<std::string> after;
    if (in) after = std::string(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(Autostart, FailuresCarryTheSystemsText) {
  std::ofstream(root_ / "home" / ".config") << "a file where a folder belongs";
  auto enabled = services::autostart::enable("Brindlewood Console", "/bin/true", {});
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find(" (os error "), std::string::npos) << enabled.error();
}

// On a full disk enabling fails with the system's text and leaves nothing behind: no entry, no
// partial file, and no autostart folder that it made. Run in a child with a private mount
// namespace, on a one-page tmpfs that the child fills first.
TEST_F(Autostart, AFullDiskLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const fs::path home = root_ / "home";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    auto say = [&](const std::string& text, int status) {
      (void)!write(report[1], text.data(), text.size());
      _exit(status);
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", home.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
      say(std::string("cannot mount: ") + std::strerror(errno), 77);
    {
      std::ofstream filler(home / "filler", std::ios::binary);
      std::string page(4096, 'x');
      for (int i = 0; i < 4 && filler; ++i) filler << page << std::flush;
    }
    auto enabled = services::autostart::enable("Brindlewood Console", "/bin/true", {"--hidden"});
    if (enabled.ok()) say("enabled on a full disk", 1);
    std::string left;
    for (const auto& entry : fs::directory_iterator(home))
      if (entry.path().filename() != "filler") left += entry.path().filename().string() + " ";
    say(enabled.error() + "|" + left, 0);
  }
  close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << text;
  ASSERT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text, "No space left on device (os error 28)|");
}

TEST_F(Autostart, ServiceRegistersTheRunningExecutable) {
  auto log = std::make_shared<PlatformLog>();
  fw::App app(config::settings(), fake_platform(log));
  fw::Service service = services::autostart_service();
  ASSERT_EQ(service.name, "autostart");

  auto run = [&](const char* op) {
    AnswerBox box;
    {
      fw::Call call = make_call(box, std::string("autostart:") + op);
      service.operations.at(op)(app, call);
    }
    return box.wait();
  };
  EXPECT_EQ(run("is_enabled").value, false);
  fw::Answer enabled = run("enable");
  ASSERT_TRUE(enabled.ok) << enabled.error;
  EXPECT_EQ(enabled.value, nullptr);
  EXPECT_EQ(run("is_enabled").value, true);

  fs::path entry = services::autostart::entry_path(config::settings().autostart.name).value();
  EXPECT_EQ(command_in_entry(entry),
            (std::vector<std::string>{fs::canonical("/proc/self/exe").string(), "--hidden"}));

  EXPECT_EQ(run("disable").value, nullptr);
  EXPECT_EQ(run("is_enabled").value, false);
}

}  // namespace
