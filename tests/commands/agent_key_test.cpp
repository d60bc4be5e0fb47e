// The Agent service's key as the console reads it, who may ask for it, and while whose program
// holds the service's port. The port is the fixed 127.0.0.1:43120: run these inside a private
// network namespace (`unshare -n`) on a machine where something else may hold it.

#include "commands/agent_key.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "commands/command_handler.h"
#include "manager/manager_process.h"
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
constexpr std::uint16_t kServicePort = 43120;

// A socket listening on 127.0.0.1:43120, -1 when the port cannot be had. It takes the port over
// connections of earlier suites still in TIME_WAIT, as the manager's server does (SO_REUSEADDR);
// a port that another socket listens on stays refused.
int listen_on_service_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listener on the port owned by another account ("nobody"): a child that drops to it before it
// listens. Ends with the object.
class ForeignListener {
 public:
  ForeignListener() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      char ok = 0;
      if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
          ::setresuid(uid, uid, uid) == 0 && listen_on_service_port() >= 0)
        ok = 1;
      (void)!::write(ready[1], &ok, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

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
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    fs::remove_all(home_);
  }

  // This user's program on the service's port, as the manager is once it serves.
  void serve_the_port() {
    listener_ = listen_on_service_port();
    ASSERT_GE(listener_, 0) << "127.0.0.1:43120 is in use: run inside unshare -n";
  }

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
  int listener_ = -1;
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
  serve_the_port();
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

// The page sends the key to whoever listens on the port: it gets it only while that is a program
// of this user's, looked at again at every call.
TEST_F(AgentKey, TheCommandHandsTheKeyOutOnlyWhileThisUserHoldsThePort) {
  write(file_, kKey, 0600);
  fw::Answer nobody_listens = call("main", "bwc://localhost");
  EXPECT_FALSE(nobody_listens.ok);
  EXPECT_EQ(nobody_listens.error, "the Agent's local service is not listening");

  serve_the_port();
  fw::Answer own = call("main", "bwc://localhost");
  ASSERT_TRUE(own.ok) << own.error;
  EXPECT_EQ(own.value, kKey);
  ::close(std::exchange(listener_, -1));

  if (::geteuid() != 0) GTEST_SKIP() << "another account's listener needs root";
  ForeignListener foreign;
  ASSERT_TRUE(foreign.listening());
  fw::Answer refused = call("main", "bwc://localhost");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "本机服务端口 43120 已被其他账户（nobody）的程序占用，Agent 无法启动。");
}

// The page asks for the key without asking for the manager's state first: the console hands it
// out only while its own manager runs, and says so otherwise.
TEST_F(AgentKey, TheCommandHandsTheKeyOutOnlyWhileTheConsolesManagerRuns) {
  write(file_, kKey, 0600);
  serve_the_port();
  fw::App app{config::settings(), fake_platform(log_, {"main"})};
  auto holder = std::make_shared<manager::ManagerProcess>(std::nullopt);
  app.manage(holder);
  struct Step {
    const char* name;
    void (*change)(manager::ManagerSupervision&);
    bool handed_out;
  };
  const Step steps[] = {
      {"running", [](manager::ManagerSupervision&) {}, true},
      {"stopped", [](manager::ManagerSupervision& s) { s.on_start_failed("gone"); }, false},
      {"running again", [](manager::ManagerSupervision& s) { s.on_started(); }, true},
  };
  for (const Step& step : steps) {
    step.change(holder->supervision());
    fw::Answer answer = call("main", "bwc://localhost", &app);
    EXPECT_EQ(answer.ok, step.handed_out) << step.name << ": " << answer.error;
    if (step.handed_out) {
      EXPECT_EQ(answer.value, kKey) << step.name;
    } else {
      EXPECT_EQ(answer.error, "the Agent manager is not running") << step.name;
    }
  }
}

TEST_F(AgentKey, WaitsForTheKeyOfTheManagerJustStartedNotAnEarlierOne) {
  const std::string earlier(64, 'e'), current(64, 'c');
  serve_the_port();  // the new manager's: the key goes to this user's listener only
  struct Case {
    const char* name;
    bool earlier_key_present;
    bool restarted;  // the earlier key is that of a manager this console started and restarted
  };
  for (const Case& c :
       {Case{"an earlier manager's key left", true, false}, Case{"no key yet", false, false},
        Case{"a restarted manager", true, true}}) {
    fs::remove(file_);
    if (c.earlier_key_present) write(file_, earlier, 0600);
    auto key = std::make_shared<commands::ManagerKey>(file_, std::chrono::seconds(60));
    if (c.restarted) {
      replace_key(earlier);
      ASSERT_FALSE(key->awaited()) << c.name;
      key->manager_starting();
    }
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
