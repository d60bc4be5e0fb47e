#include "framework/single_instance.h"

#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "config/agent_folder.h"
#include "tests/support/scoped_env.h"

namespace si = fw::single_instance;
namespace fs = std::filesystem;

namespace {

// Collects the requests the running instance receives, for the test thread to wait on.
class Received {
 public:
  si::Handler handler() {
    return [this](si::Request r) {
      std::lock_guard lock(m_);
      requests_.push_back(std::move(r));
      cv_.notify_all();
    };
  }
  // The next request, or none after a generous wait.
  std::optional<si::Request> next() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_ < requests_.size(); }))
      return std::nullopt;
    return requests_[taken_++];
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<si::Request> requests_;
  std::size_t taken_ = 0;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bwc-si-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsArgumentsAndFolderToTheFirst) {
  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().primary);

  Received received;
  si::listen(first.value().instance, received.handler());

  auto second = si::acquire("app.test", {{"--flag", "a b"}, "/some where"});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value().primary);
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (std::vector<std::string>{"--flag", "a b"}));
  EXPECT_EQ(got->cwd, "/some where");
  si::release(first.value().instance);
}

// The launcher's focus token reaches the running instance as it was given; one too long to be a
// token is dropped, and the launch still arrives whole otherwise, within the message's limit.
TEST_F(SingleInstanceTest, TheLaunchersTokenReachesTheRunningInstance) {
  const std::string longest(si::kMaxLauncherToken, 'k'), too_long(60000, 'x');
  const std::string escaped_cwd =
      "/" + std::string(30000, '\x01');  // six bytes a character in JSON
  struct Case {
    const char* name;
    std::string activation_token, startup_id, cwd = "/";
    std::string expected_token = activation_token, expected_id = startup_id, expected_cwd = cwd;
  };
  const Case cases[] = {
      {"Wayland activation token", "wl-token-7f3a", ""},
      {"X11 startup id", "", "launcher-42_TIME1234"},
      {"both, as a Wayland launcher for an X11 client sets them", "tok", "tok"},
      {"none", "", ""},
      {"both at the longest kept", longest, longest},
      {"both far too long: dropped", too_long, too_long, "/", "", ""},
      {"one a byte too long: that one dropped", longest + "k", "id", "/", "", "id"},
      {"a working directory that cannot fit: dropped with the tokens", "tok", "id", escaped_cwd, "",
       "", ""},
  };
  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  Received received;
  si::listen(first.value().instance, received.handler());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto second = si::acquire("app.test", {{"--show"}, c.cwd, c.activation_token, c.startup_id});
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_FALSE(second.value().primary);
    auto got = received.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, std::vector<std::string>{"--show"});
    EXPECT_EQ(got->cwd, c.expected_cwd);
    EXPECT_EQ(got->activation_token, c.expected_token);
    EXPECT_EQ(got->startup_id, c.expected_id);
  }
  si::release(first.value().instance);
}

TEST_F(SingleInstanceTest, NotifyReachesTheRunningInstanceAndStartsNothingWithoutOne) {
  auto none = si::notify("app.test", {{"--quit"}, "/"});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(fs::exists(si::private_dir("app.test")));

  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  Received received;
  si::listen(first.value().instance, received.handler());
  auto sent = si::notify("app.test", {{"--quit"}, "/"});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent.value());
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"--quit"});
  si::release(first.value().instance);

  // An instance that has ended leaves its folder and lock file: still nothing runs.
  auto after = si::notify("app.test", {{"--quit"}, "/"});
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_FALSE(after.value());
}

// A same-user peer that sends its request a byte at a time is dropped after the patience, and
// launches meanwhile are answered at once.
TEST_F(SingleInstanceTest, ATricklingPeerHoldsUpNoLaunch) {
  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  Received received;
  si::listen(first.value().instance, received.handler());

  int trickler = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = first.value().instance.socket_path;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(trickler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(send(trickler, "{", 1, MSG_NOSIGNAL), 1);

  for (int launch = 0; launch < 3; ++launch) {
    auto second = si::acquire("app.test", {{"--show"}, "/"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second.value().primary);
    ASSERT_TRUE(received.next());
  }

  // It keeps trickling; the instance hangs up on it (the read sees the end) once its time is up.
  bool dropped = false;
  for (int i = 0; i < 20 && !dropped; ++i) {
    pollfd p{trickler, POLLIN, 0};
    if (poll(&p, 1, 1500) == 1) {
      char c;
      dropped = recv(trickler, &c, 1, 0) <= 0;
    } else {
      send(trickler, "\"", 1, MSG_NOSIGNAL);
    }
  }
  EXPECT_TRUE(dropped);
  close(trickler);
  si::release(first.value().instance);
}

TEST_F(SingleInstanceTest, PrivateFolderIsOnlyForThisUser) {
  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok());
  struct stat st = {};
  ASSERT_EQ(stat(si::private_dir("app.test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  si::release(first.value().instance);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsRecovered) {
  // A crashed instance leaves its socket file; its lock went away with it.
  pid_t child = fork();
  if (child == 0) {
    auto launch = si::acquire("app.test", {{}, "/"});
    _exit(launch.ok() && launch.value().primary ? 0 : 1);  // ends without releasing
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(si::private_dir("app.test") + "/instance.sock"));

  auto next = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next.value().primary);
  si::release(next.value().instance);
}

TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceEndsBecomesTheNextInstance) {
  // The ending instance no longer listens but still holds its lock while it stops the Agent.
  int ended[2];
  ASSERT_EQ(pipe(ended), 0);
  pid_t ending = fork();
  if (ending == 0) {
    close(ended[0]);
    auto launch = si::acquire("app.test", {{}, "/"});
    if (!launch.ok() || !launch.value().primary) _exit(1);
    si::stop_listening(launch.value().instance);
    if (write(ended[1], "x", 1) != 1) _exit(2);
    usleep(300 * 1000);  // the rest of its clean-up
    _exit(0);
  }
  close(ended[1]);
  char x;
  ASSERT_EQ(read(ended[0], &x, 1), 1);
  auto next = si::acquire("app.test", {{}, "/"});
  int status = 0;
  waitpid(ending, &status, 0);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next.value().primary);
  si::release(next.value().instance);
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesLeaveExactlyOnePrimary) {
  constexpr int kLaunches = 6;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kLaunches; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      char go;
      close(ready[1]);
      if (read(ready[0], &go, 1) != 0) _exit(3);  // all start when the pipe closes
      auto launch = si::acquire("app.test", {{}, "/"});
      if (!launch.ok()) _exit(2);
      if (!launch.value().primary) _exit(1);
      // Stays the running instance until every other launch has handed over.
      static std::atomic<int> handovers{0};
      si::listen(launch.value().instance, [](si::Request) { ++handovers; });
      for (int waited = 0; handovers < kLaunches - 1 && waited < 30000; waited += 10) usleep(10000);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(ready[0]);
  close(ready[1]);
  int primaries = 0, handed_over = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    primaries += WEXITSTATUS(status) == 0;
    handed_over += WEXITSTATUS(status) == 1;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed_over, kLaunches - 1);
}

TEST_F(SingleInstanceTest, AFileInPlaceOfThePrivateFolderIsRefused) {
  std::ofstream(si::private_dir("app.test")) << "not a folder";
  auto launch = si::acquire("app.test", {{}, "/"});
  ASSERT_FALSE(launch.ok());
  EXPECT_NE(launch.error().find("not a private folder"), std::string::npos);
}

// Without XDG_RUNTIME_DIR the folder is the user's own, under the state folder, never the shared
// temporary folder where another account could have put one first.
class WithoutRuntimeDir : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    runtime_dir_.unset();
    state_home_.unset();
    home_.set(dir_ + "/home");
  }
  testing_support::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR"}, state_home_{"XDG_STATE_HOME"},
      home_{"HOME"};
};

TEST_F(WithoutRuntimeDir, UsesAPrivateFolderInTheUsersStateFolder) {
  EXPECT_EQ(si::private_dir("app.test"), dir_ + "/home/.local/state/app.test");
  setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  EXPECT_EQ(si::private_dir("app.test"), dir_ + "/state/app.test");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(si::private_dir("app.test"), dir_ + "/home/.local/state/app.test");

  auto first = si::acquire("app.test", {{}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().primary);
  for (const std::string& folder : {dir_ + "/home/.local/state", si::private_dir("app.test")}) {
    struct stat st = {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  si::release(first.value().instance);
}

TEST_F(WithoutRuntimeDir, FallsBackToTheHomeTheAgentsFolderIsIn) {
  testing_support::ScopedEnv profile{"USERPROFILE"};
  profile.set(dir_ + "/profile");
  struct Case {
    const char* name;
    const char* home;  // null: unset
  };
  for (const Case& c : {Case{"HOME unset", nullptr}, Case{"HOME empty", ""},
                        Case{"HOME not UTF-8", "/home/\xff"}}) {
    SCOPED_TRACE(c.name);
    c.home ? home_.set(c.home) : home_.unset();
    EXPECT_EQ(si::private_dir("app.test"), dir_ + "/profile/.local/state/app.test");
    EXPECT_EQ(config::agent_folder(), fs::path(dir_) / "profile/.brindlewood-console");
  }
}

TEST_F(WithoutRuntimeDir, AFolderSquattedByAnotherAccountIsNeitherUsedNorInTheWay) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Where the instance folder used to be: the shared temporary folder, taken first by another
  // account.
  std::string squatted =
      (fs::temp_directory_path() / ("app.test-" + std::to_string(getuid()))).string();
  ASSERT_TRUE(fs::create_directory(squatted)) << squatted << " exists already";
  ASSERT_EQ(chown(squatted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto first = si::acquire("app.test", {{}, "/"});
  fs::remove_all(squatted);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first.value().primary);
  Received received;
  si::listen(first.value().instance, received.handler());
  auto second = si::acquire("app.test", {{"--show"}, "/"});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value().primary);
  EXPECT_TRUE(received.next());
  si::release(first.value().instance);

  // The private folder itself, made another account's: refused with a clear message.
  ASSERT_EQ(chown(si::private_dir("app.test").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto refused = si::acquire("app.test", {{}, "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("is not a private folder of this user"), std::string::npos);
}

}  // namespace
