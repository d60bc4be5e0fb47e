// The Agent service's key as the console reads it, and who may ask for it.

#include "commands/agent_key.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/command_handler.h"
#include "tests/commands/fake_app.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AnswerBox;
using testing_support::fake_platform;
using testing_support::make_call;
using testing_support::PlatformLog;
using testing_support::ScopedEnv;

const std::string kKey(64, 'a');

class AgentKey : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bwc-agent-key-XXXXXX";
    home_ = ::mkdtemp(pattern);
    dir_ = home_ / ".brindlewood-console";
    fs::create_directory(dir_);
    file_ = dir_ / "service-key";
    home_variable_.set(home_.string());
  }
  void TearDown() override { fs::remove_all(home_); }

  void write(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  // As the manager writes its key: a new private file renamed over the old one.
  void replace_key(const std::string& text) {
    fs::path fresh = dir_ / ".service-key.new";
    write(fresh, text, 0600);
    fs::rename(fresh, file_);
  }

  fw::Answer call(const std::string& label, const std::string& origin, fw::App* app = nullptr) {
    AnswerBox box;
    {
      fw::Call c = make_call(box, "agent_key", fw::Json::object(), label, origin);
      fw::dispatch_call(app ? *app : app_, commands::handle_command, c);
    }
    return box.wait();
  }

  fs::path home_, dir_, file_;
  ScopedEnv home_variable_{"HOME"};
  std::shared_ptr<PlatformLog> log_ = std::make_shared<PlatformLog>();
  fw::App app_{config::settings(), fake_platform(log_, {"main", "second"})};
};

TEST_F(AgentKey, ReadsOnlyAPrivateFileOfThisUserHoldingAKey) {
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    std::string error;  // empty: the key is answered
  };
  const Case cases[] = {
      {"a private key file", kKey, 0600, ""},
      {"owner read only", kKey, 0400, ""},
      {"group-readable", kKey, 0640, "service key mode is wider than 0600"},
      {"world-readable", kKey, 0604, "service key mode is wider than 0600"},
      {"executable", kKey, 0700, "service key mode is wider than 0600"},
      {"too short", kKey.substr(1), 0600, "service key is not valid"},
      {"with a line feed", kKey + "\n", 0600, "service key is not valid"},
      {"upper case", std::string(64, 'A'), 0600, "service key is not valid"},
      {"empty", "", 0600, "service key is not valid"},
  };
  for (const Case& c : cases) {
    write(file_, c.text, c.mode);
    auto key = commands::read_agent_key(commands::agent_key_path());
    EXPECT_EQ(key.ok(), c.error.empty()) << c.name;
    if (key.ok())
      EXPECT_EQ(key.value(), c.text) << c.name;
    else
      EXPECT_EQ(key.error(), c.error) << c.name;
  }
}

TEST_F(AgentKey, RefusesALinkAnotherFileTypeAnotherOwnerAndAMissingFile) {
  write(home_ / "elsewhere", kKey, 0600);
  fs::create_symlink(home_ / "elsewhere", file_);
  EXPECT_EQ(commands::read_agent_key(file_).error(), "service key is a symbolic link");
  fs::remove(file_);

  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(commands::read_agent_key(file_).error(), "service key is not a regular file");
  fs::remove(file_);

  EXPECT_EQ(commands::read_agent_key(file_).error(), "No such file or directory (os error 2)");

  if (::geteuid() == 0) {
    write(file_, kKey, 0600);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(file_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(commands::read_agent_key(file_).error(), "service key belongs to another user");
  }
}

TEST_F(AgentKey, TheCommandAnswersTheMainWindowOfTheInterfaceAlone) {
  write(file_, kKey, 0600);
  fw::Answer answer = call("main", "bwc://localhost");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, kKey);
  for (auto [label, origin] :
       {std::pair{"second", "bwc://localhost"}, std::pair{"main", "null"},
        std::pair{"main", "https://example.com"}, std::pair{"main", "http://127.0.0.1:5173"}}) {
    fw::Answer refused = call(label, origin);
    EXPECT_FALSE(refused.ok) << label << " at " << origin;
    EXPECT_NE(refused.error.find("not allowed"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.error.find(kKey), std::string::npos);
  }
}

TEST_F(AgentKey, WaitsForTheKeyOfTheManagerJustStartedNotAnEarlierOne) {
  const std::string earlier(64, 'e'), current(64, 'c');
  struct Case {
    const char* name;
    bool earlier_key_present;
  };
  for (const Case& c : {Case{"an earlier manager's key left", true}, Case{"no key yet", false}}) {
    fs::remove(file_);
    if (c.earlier_key_present) write(file_, earlier, 0600);
    auto key = std::make_shared<commands::ManagerKey>(file_, std::chrono::seconds(60));
    EXPECT_TRUE(key->awaited()) << c.name;
    fw::App app{config::settings(), fake_platform(log_, {"main"})};
    app.manage(key);
    std::thread manager([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the manager starting
      replace_key(current);
    });
    fw::Answer answer = call("main", "bwc://localhost", &app);
    manager.join();
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.error;
    EXPECT_EQ(answer.value, current) << c.name;
    EXPECT_FALSE(key->awaited()) << c.name;
  }
}

TEST_F(AgentKey, AManagerThatNeverWritesItsKeyLeavesTheKeyFoundAtStart) {
  // It could not take the port: the one serving wrote that key.
  write(file_, kKey, 0600);
  commands::ManagerKey key(file_, std::chrono::milliseconds(50));
  auto answer = key.wait_and_read();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), kKey);
  EXPECT_FALSE(key.awaited());
}

}  // namespace
