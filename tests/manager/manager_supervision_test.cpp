// What the console decides when its manager ends, on a fake clock: restart or not, after how long,
// and what the page is told.

#include "manager/manager_supervision.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace manager {
namespace {

using namespace std::chrono_literals;
using Kind = ManagerState::Kind;
using Clock = ManagerSupervision::Clock;

const PortHolder kNobody{PortHolder::Kind::OtherAccount, "nobody"};
const PortHolder kNamelessAccount{PortHolder::Kind::OtherAccount, ""};
const PortHolder kOwnProgram{PortHolder::Kind::ThisUser, ""};
const PortHolder kNoListener{PortHolder::Kind::None, ""};

// Each way a manager can end, once: restarted after a delay (the page is told so), or stopped with
// the cause shown.
struct EndCase {
  const char* name;
  ManagerEnd end;
  EndFacts facts;
  std::optional<std::chrono::seconds> delay;
  std::string stopped_message;  // when not restarted
};

const EndFacts kNoFacts{};
const auto kNo = std::nullopt;

const EndCase kEnds[] = {
    {"killed", {0, SIGKILL}, kNoFacts, 1s, ""},
    {"crashed", {0, SIGSEGV}, kNoFacts, 1s, ""},
    {"terminated by someone else", {0, SIGTERM}, kNoFacts, 1s, ""},
    {"uncaught error", {1, 0}, kNoFacts, 1s, ""},
    {"stopped without being asked", {0, 0}, kNoFacts, 1s, ""},
    {"unknown status", {9, 0}, kNoFacts, 1s, ""},
    {"port held by another account",
     {3, 0},
     {kNobody, ""},
     kNo,
     "本机服务端口 43120 已被其他账户（nobody）的程序占用，Agent 无法启动。"},
    {"port held by an account without a name",
     {3, 0},
     {kNamelessAccount, ""},
     kNo,
     "本机服务端口 43120 已被其他账户的程序占用，Agent 无法启动。"},
    {"port held by another program of this user",
     {3, 0},
     {kOwnProgram, ""},
     kNo,
     "本机服务端口 43120 已被其他程序占用，Agent 无法启动。"},
    {"port freed again by the time it is read",
     {3, 0},
     {kNoListener, ""},
     kNo,
     "本机服务端口 43120 已被其他程序占用，Agent 无法启动。"},
    {"key not written", {4, 0}, kNoFacts, kNo, "无法写入本机密钥"},
    {"disk full", {5, 0}, kNoFacts, kNo, "无法写入本机密钥：磁盘空间不足"},
    {"read-only disk", {6, 0}, kNoFacts, kNo, "无法写入本机密钥：磁盘为只读"},
    {"no write permission", {7, 0}, kNoFacts, kNo, "无法写入本机密钥：没有写入权限"},
    {"folder refused, with the reason",
     {8, 0},
     {{}, "目录可被其他用户写入"},
     kNo,
     "Agent 数据目录不安全：目录可被其他用户写入"},
    {"folder refused, reason unknown", {8, 0}, kNoFacts, kNo, "Agent 数据目录不安全"},
};

TEST(ManagerSupervision, EachEndIsRestartedOrShownWithItsCause) {
  for (const EndCase& c : kEnds) {
    SCOPED_TRACE(c.name);
    ManagerSupervision supervision;
    EXPECT_EQ(supervision.on_end(c.end, c.facts, Clock::time_point{}), c.delay);
    const ManagerState& state = supervision.state();
    if (c.delay) {
      EXPECT_EQ(state.kind, Kind::Restarting);
      EXPECT_EQ(state.message, "Agent 管理器意外退出，正在重新启动…");
      EXPECT_FALSE(state.can_restart) << "restarting is the console's own work";
    } else {
      EXPECT_EQ(state.kind, Kind::Stopped);
      EXPECT_EQ(state.message, c.stopped_message);
      EXPECT_TRUE(state.can_restart) << "a stopped manager waits for the user";
    }
  }
}

TEST(ManagerSupervision, ReadsTheEndFromTheWaitStatus) {
  for (int status : {0, 1, 3, 8, 255}) {
    int wait_status = status << 8;  // how the system reports an exit with `status`
    ASSERT_TRUE(WIFEXITED(wait_status));
    ManagerEnd end = manager_end_from_wait_status(wait_status);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, status);
  }
  for (int signal : {SIGKILL, SIGSEGV, SIGTERM}) {
    int wait_status = signal;
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(manager_end_from_wait_status(wait_status).signal, signal);
  }
}

// Repeated crashes: the delays double from 1 s; the sixth crash within 5 minutes gives up with the
// last cause, and only the user's restart starts it again.
TEST(ManagerSupervision, RepeatedCrashesBackOffThenGiveUpUntilTheUserRestarts) {
  ManagerSupervision supervision;
  Clock::time_point now{};
  std::vector<std::chrono::seconds> delays;
  for (int crash = 0; crash < 5; ++crash) {
    auto delay = supervision.on_end({0, SIGSEGV}, {}, now);
    ASSERT_TRUE(delay) << "crash " << crash;
    delays.push_back(*delay);
    now += *delay;
    supervision.on_started();
    EXPECT_EQ(supervision.state().kind, Kind::Running);
    EXPECT_EQ(supervision.state().message, "");
    now += 2s;  // it runs a little, then crashes again
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s}));

  EXPECT_EQ(supervision.on_end({1, 0}, {}, now), std::nullopt);
  EXPECT_EQ(supervision.state().kind, Kind::Stopped);
  EXPECT_EQ(supervision.state().message, "Agent 管理器已退出（退出状态 1）");
  EXPECT_TRUE(supervision.state().can_restart);

  supervision.reset_backoff();
  supervision.on_started();
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), 1s) << "the user's restart starts afresh";
}

TEST(ManagerSupervision, GivingUpNamesTheSignal) {
  ManagerSupervision supervision;
  Clock::time_point now{};
  for (int crash = 0; crash < 5; ++crash) ASSERT_TRUE(supervision.on_end({0, SIGKILL}, {}, now));
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), std::nullopt);
  EXPECT_EQ(supervision.state().message, "Agent 管理器已退出（信号 SIGKILL）");
}

// Only the restarts of the last 5 minutes count: a manager that crashes now and then is always
// started again, and the delay falls back as old restarts leave the window.
TEST(ManagerSupervision, RestartsOlderThanFiveMinutesNoLongerCount) {
  ManagerSupervision supervision;
  Clock::time_point now{};
  for (int crash = 0; crash < 5; ++crash) {
    ASSERT_TRUE(supervision.on_end({0, SIGKILL}, {}, now));
    now += 1min;
  }
  // The first restart is now 5 minutes old: one place is free again, at the longest delay.
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), 16s);
  now += 10min;
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), 1s);
}

// A known cause in the middle of a crash series stops at once; its text is shown, not a backoff.
TEST(ManagerSupervision, AKnownCauseAfterCrashesStopsWithItsOwnText) {
  ManagerSupervision supervision;
  Clock::time_point now{};
  ASSERT_TRUE(supervision.on_end({0, SIGKILL}, {}, now));
  supervision.on_started();
  EXPECT_EQ(supervision.on_end({3, 0}, {kOwnProgram, ""}, now + 1s), std::nullopt);
  EXPECT_EQ(supervision.state().message, "本机服务端口 43120 已被其他程序占用，Agent 无法启动。");

  supervision.on_start_failed("Agent 管理器无法启动：No such file or directory (os error 2)");
  EXPECT_EQ(supervision.state().kind, Kind::Stopped);
  EXPECT_TRUE(supervision.state().can_restart);
}

// A manager the console ended because it stopped answering is told by that cause, restarted under
// the same backoff, and the next end is told by its own cause again.
TEST(ManagerSupervision, AHungManagerIsToldAsSuchAndRestarted) {
  ManagerSupervision supervision;
  Clock::time_point now{};
  supervision.on_hung();
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), 1s);
  EXPECT_EQ(supervision.state().message, "Agent 管理器无响应，正在重新启动…");
  supervision.on_started();
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), 2s);
  EXPECT_EQ(supervision.state().message, std::string(kRestartingText));
  for (int crash = 0; crash < 3; ++crash) ASSERT_TRUE(supervision.on_end({0, SIGKILL}, {}, now));
  supervision.on_hung();
  EXPECT_EQ(supervision.on_end({0, SIGKILL}, {}, now), std::nullopt);
  EXPECT_EQ(supervision.state().message, "Agent 管理器无响应");
  EXPECT_TRUE(supervision.state().can_restart);
}

}  // namespace
}  // namespace manager
