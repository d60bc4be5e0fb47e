// The child-process operations through real processes: how a wait status reads, and the three
// answers of a look at a child. Their callers' tests (the manager's, the probe runner's, the
// opener's) cover the rest.

#include "framework/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace cp = fw::child_process;
namespace fs = std::filesystem;

TEST(ChildProcess, ReadsWaitStatusesAndNamesSignals) {
  struct Case {
    const char* script;
    bool exited;
    int status, signal;
    const char* name;
  };
  const Case cases[] = {
      {"exit 0", true, 0, 0, ""},
      {"exit 3", true, 3, 0, ""},
      {"kill -KILL $$", false, 0, 9, "SIGKILL"},
      {"kill -TERM $$", false, 0, 15, "SIGTERM"},
      {"kill -USR1 $$", false, 0, 10, "SIGUSR1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto run = cp::run_captured("/bin/sh", {"-c", c.script}, 20s);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_FALSE(run.value().timed_out);
    cp::End end = cp::end_of(run.value().wait_status);
    EXPECT_EQ(end.exited, c.exited);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.signal, c.signal);
    EXPECT_FALSE(end.core_dumped);
    EXPECT_EQ(cp::signal_name(end.signal), c.name);
  }
}

// Running, then ended and collected with its status, then no longer ours: the three answers, in
// that order, for one child.
TEST(ChildProcess, ALookAtAChildSeesItRunningThenCollectsItOnce) {
  fs::path go = fs::temp_directory_path() / ("bwc-child-go-" + std::to_string(::getpid()));
  fs::remove(go);
  cp::BoundCommand command;
  command.program = "/bin/sh";
  command.args = {"sh", "-c", "while [ ! -e \"$GO\" ]; do sleep 0.01; done; exit 7"};
  command.environment = {"GO=" + go.string()};
  command.folder = "/";
  command.input = "/dev/null";
  auto pid = cp::start_bound(command);
  ASSERT_TRUE(pid.ok()) << pid.error();

  cp::EndSeen seen = cp::collect_if_ended(pid.value());
  EXPECT_TRUE(seen.running);
  EXPECT_FALSE(seen.wait_status);

  std::ofstream(go).put('\n');
  for (int i = 0; i < 2000 && seen.running; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = cp::collect_if_ended(pid.value());
  }
  fs::remove(go);
  ASSERT_FALSE(seen.running) << "the child did not end";
  ASSERT_TRUE(seen.wait_status);
  EXPECT_EQ(cp::end_of(*seen.wait_status).status, 7);

  seen = cp::collect_if_ended(pid.value());
  EXPECT_FALSE(seen.running);
  EXPECT_FALSE(seen.wait_status) << "collected once only";
}

// A child that outlives the limit is reported as running, and is still ours to kill and collect.
TEST(ChildProcess, CollectWithinGivesUpAtTheLimitAndTheChildIsStillOursToKill) {
  cp::BoundCommand command;
  command.program = "/bin/sleep";
  command.args = {"sleep", "600"};
  command.folder = "/";
  command.input = "/dev/null";
  auto pid = cp::start_bound(command);
  ASSERT_TRUE(pid.ok()) << pid.error();

  EXPECT_FALSE(cp::collect_within(pid.value(), 50ms));
  EXPECT_TRUE(cp::collect_if_ended(pid.value()).running);
  cp::kill_and_collect(pid.value());
  cp::EndSeen seen = cp::collect_if_ended(pid.value());
  EXPECT_FALSE(seen.running);
  EXPECT_FALSE(seen.wait_status) << "collected by kill_and_collect";
}

}  // namespace
