#include "framework/single_instance.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace si = fw::single_instance;
namespace fs = std::filesystem;

namespace {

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
  auto first = si::acquire("app.test", {}, "/");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().primary);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got_args;
  std::string got_cwd;
  si::listen(first.value().instance, [&](std::vector<std::string> a, std::string cwd) {
    std::lock_guard lock(m);
    got_args = std::move(a);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });

  auto second = si::acquire("app.test", {"--flag", "a b"}, "/some where");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value().primary);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got_cwd.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"--flag", "a b"}));
  EXPECT_EQ(got_cwd, "/some where");
  si::release(first.value().instance);
}

TEST_F(SingleInstanceTest, PrivateFolderIsOnlyForThisUser) {
  auto first = si::acquire("app.test", {}, "/");
  ASSERT_TRUE(first.ok());
  struct stat st {};
  ASSERT_EQ(stat(si::private_dir("app.test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  si::release(first.value().instance);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsRecovered) {
  // A crashed instance leaves its socket file; its lock went away with it.
  pid_t child = fork();
  if (child == 0) {
    auto launch = si::acquire("app.test", {}, "/");
    _exit(launch.ok() && launch.value().primary ? 0 : 1);  // ends without releasing
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(si::private_dir("app.test") + "/instance.sock"));

  auto next = si::acquire("app.test", {}, "/");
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
    auto launch = si::acquire("app.test", {}, "/");
    if (!launch.ok() || !launch.value().primary) _exit(1);
    si::stop_listening(launch.value().instance);
    if (write(ended[1], "x", 1) != 1) _exit(2);
    usleep(300 * 1000);  // the rest of its clean-up
    _exit(0);
  }
  close(ended[1]);
  char x;
  ASSERT_EQ(read(ended[0], &x, 1), 1);
  auto next = si::acquire("app.test", {}, "/");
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
      auto launch = si::acquire("app.test", {}, "/");
      if (!launch.ok()) _exit(2);
      if (!launch.value().primary) _exit(1);
      // Stays the running instance until every other launch has handed over.
      static std::atomic<int> handovers{0};
      si::listen(launch.value().instance, [](auto, auto) { ++handovers; });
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
  auto launch = si::acquire("app.test", {}, "/");
  ASSERT_FALSE(launch.ok());
  EXPECT_NE(launch.error().find("not a private folder"), std::string::npos);
}

}  // namespace
