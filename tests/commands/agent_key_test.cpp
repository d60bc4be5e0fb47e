// The Agent service's key as the console reads it, and who may ask for it.

#include "commands/agent_key.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

  fw::Answer call(const std::string& label, const std::string& origin) {
    AnswerBox box;
    {
      fw::Call c = make_call(box, "agent_key", fw::Json::object(), label, origin);
      fw::dispatch_call(app_, commands::handle_command, c);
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

}  // namespace
