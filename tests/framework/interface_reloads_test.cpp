// How often the interface is loaded again after its web process ended, on a fake clock.

#include "framework/interface_reloads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = fw::InterfaceReloads::Clock;

// Ends of the web process at these times (seconds from the first) → reloaded or not.
struct Case {
  const char* name;
  std::vector<int> ends;
  std::vector<bool> reloaded;
};

TEST(InterfaceReloads, AtMostThreeReloadsWithinSixtySeconds) {
  const Case cases[] = {
      {"one end", {0}, {true}},
      {"three quick ends", {0, 1, 2}, {true, true, true}},
      {"the fourth within a minute waits for the user", {0, 1, 2, 3}, {true, true, true, false}},
      {"later ends wait too", {0, 1, 2, 3, 30}, {true, true, true, false, false}},
      {"a minute after the first, one more", {0, 1, 2, 60}, {true, true, true, true}},
      {"spread out, every one", {0, 25, 50, 75, 100}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw::InterfaceReloads reloads;
    std::vector<bool> reloaded;
    for (int at : c.ends) reloaded.push_back(reloads.may_reload(Clock::time_point{} + at * 1s));
    EXPECT_EQ(reloaded, c.reloaded);
  }
}

TEST(InterfaceReloads, TheUsersReloadStartsTheCountAgain) {
  fw::InterfaceReloads reloads;
  Clock::time_point now{};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reloads.may_reload(now));
  ASSERT_FALSE(reloads.may_reload(now));
  reloads.reset();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(reloads.may_reload(now));
  EXPECT_FALSE(reloads.may_reload(now));
}

}  // namespace
