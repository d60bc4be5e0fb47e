// The Agent's folder: which home it is in, and when it is refused as unsafe.

#include "config/agent_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and puts the working directory back afterwards, since
// a test may move into that folder.
class AgentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/bwc-agent-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    cwd = fs::current_path();
  }
  void TearDown() override {
    // Has to happen before the folder is removed. Otherwise the process would stay in a deleted
    // directory, and the next SetUp would throw when asking for the current path.
    fs::current_path(cwd);
    fs::remove_all(root);
  }
  fs::path root, cwd;
  testing_support::ScopedEnv home{"HOME"}, profile{"USERPROFILE"};
};

// Reads the home from the account database, so the result does not depend on HOME. An account
// without an entry gives an empty string.
std::string account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry ? entry->pw_dir : "";
}

// An unset, empty or non-UTF-8 variable is passed over for the next source. A relative one is
// still used: with the working directory at the root, "rel/./h" becomes "{root}/rel/h", so the dot
// is removed as well.
TEST_F(AgentFolder, HomeIsTheFirstUsableOfHomeProfileAccountAndIsAbsolute) {
  struct Case {
    const char* name;
    std::optional<std::string> home, profile;  // none: unset
    std::string expected;                      // "{root}" stands for the test folder
  };
  const Case cases[] = {
      {"HOME", "{root}/h", "{root}/p", "{root}/h"},
      {"HOME unset: USERPROFILE", std::nullopt, "{root}/p", "{root}/p"},
      {"HOME empty: USERPROFILE", "", "{root}/p", "{root}/p"},
      {"HOME not UTF-8: USERPROFILE", "{root}/h\xff", "{root}/p", "{root}/p"},
      {"neither: the account's home", std::nullopt, std::nullopt, account_home()},
      {"both empty or not UTF-8: the account's home", "", "\xc3", account_home()},
      {"relative: made absolute in the working directory", "rel/./h", std::nullopt, "{root}/rel/h"},
  };
  fs::current_path(root);
  auto expand = [&](std::string text) {
    if (auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, root.string());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unset and set to the empty string are different states of the environment, which is why the
    // cases hold optionals.
    c.home ? home.set(expand(*c.home)) : home.unset();
    c.profile ? profile.set(expand(*c.profile)) : profile.unset();
    EXPECT_EQ(home_folder(), fs::path(expand(c.expected)));
    EXPECT_EQ(agent_folder(), fs::path(expand(c.expected)) / ".brindlewood-console");
  }
}

TEST_F(AgentFolder, AFolderOthersCouldWriteToIsRefusedWithTheReasonShown) {
  struct Case {
    const char* name;
    // Gets a path that does not exist yet, inside a parent that does.
    std::function<void(const fs::path& folder)> arrange;
    std::string reason;  // "{f}" stands for the folder; empty: safe
    bool needs_root = false;
  };
  auto folder_with_mode = [](fs::perms mode) {
    return [mode](const fs::path& f) {
      fs::create_directory(f);
      // Set separately because the umask would take bits away from a mode given at creation, and
      // 0777 might never come about.
      fs::permissions(f, mode);
    };
  };
  const Case cases[] = {
      {"missing: created later", [](const fs::path&) {}, ""},
      {"private", folder_with_mode(fs::perms(0700)), ""},
      {"readable by others", folder_with_mode(fs::perms(0755)), ""},
      {"a symbolic link to a private folder",
       [](const fs::path& f) {
         fs::create_directory(f.string() + "-target");
         // The target is private, so the link itself is the one thing left to refuse.
         fs::permissions(f.string() + "-target", fs::perms(0700));
         fs::create_directory_symlink(f.string() + "-target", f);
       },
       "{f} 是符号链接"},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "{f} 不是文件夹"},
      {"writable by everyone", folder_with_mode(fs::perms(0777)),
       "{f} 允许其他账户写入（权限 0777）"},
      {"writable by its group", folder_with_mode(fs::perms(0770)),
       "{f} 允许其他账户写入（权限 0770）"},
      {"a file of the user's in place of its logs folder",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0700));
         // A plain file named logs is accepted, while a plain file in place of the folder itself
         // is refused.
         std::ofstream(f / "logs") << "x";
       },
       ""},
      {"its logs folder a symbolic link",
       [](const fs::path& f) {
         fs::create_directories(f / "elsewhere");
         // The folder itself is private in this case and the next, so the reason has to name the
         // entry inside it.
         fs::permissions(f, fs::perms(0700));
         fs::create_directory_symlink(f / "elsewhere", f / "logs");
       },
       "{f}/logs 是符号链接"},
      {"its extensions folder writable by everyone",
       [](const fs::path& f) {
         fs::create_directories(f / "extensions");
         fs::permissions(f, fs::perms(0700));
         // The sticky bit, as on /tmp, does not excuse write access for everyone. The reason shows
         // all four octal digits, 1777.
         fs::permissions(f / "extensions", fs::perms(01777));
       },
       "{f}/extensions 允许其他账户写入（权限 1777）"},
      {"owned by another account",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0700));
         const passwd* nobody = ::getpwnam("nobody");
         // A failed assertion here leaves the lambda and not the test, so the comparison below
         // still runs and fails too.
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(::chown(f.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       "{f} 属于其他账户（nobody）", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another account takes root, so that case is skipped for an ordinary user.
    if (c.needs_root && ::geteuid() != 0) continue;
    // A numbered parent for each case keeps leftovers apart, such as the "-target" folder created
    // next to the link.
    fs::path f = root / ("case-" + std::to_string(++n)) / ".brindlewood-console";
    fs::create_directories(f.parent_path());
    c.arrange(f);
    std::string expected = c.reason;
    if (auto at = expected.find("{f}"); at != std::string::npos)
      expected.replace(at, 3, f.string());
    // No problem is turned into an empty string, which is how the cases write "safe".
    EXPECT_EQ(agent_folder_problem(f).value_or(""), expected);
  }
}

}  // namespace
}  // namespace config
