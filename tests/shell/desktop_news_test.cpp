// When the desktop hears of something: switched off or watched, never; once per kind a minute,
// a newer one within the minute held until it is over, the newest winning.
#include "shell/desktop_news.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shell {
namespace {

using namespace std::chrono_literals;
using Clock = NewsRules::Clock;

// Drives NewsRules with time points passed in by hand, so a minute's wait needs no sleeping. An
// offer is shown at once, held or refused; due_at tells when a held one may go out, and take_due
// hands it over and clears it. This helper gives all news the same title, so the tests tell them
// apart by kind and body.
News news(NewsKind kind, std::string body) {
  return {kind, "标题", std::move(body)};
}

TEST(NewsRules, ShownOnlyWhenOnAndNotWatched) {
  struct Row {
    bool enabled, focused, shown;
  };
  for (Row row : {Row{true, false, true}, Row{false, false, false}, Row{true, true, false},
                  Row{false, true, false}}) {
    // Fresh rules for each row: an item shown for an earlier row would otherwise hold back this
    // one within its minute.
    NewsRules rules;
    auto shown = rules.offer(news(NewsKind::Agent, "a"), row.enabled, row.focused, Clock::now());
    EXPECT_EQ(shown.has_value(), row.shown) << row.enabled << row.focused;
    EXPECT_EQ(rules.due_at(NewsKind::Agent), std::nullopt) << "nothing kept for later";
  }
}

TEST(NewsRules, ARepeatWithinTheMinuteWaitsForItsEndAndTheNewestWins) {
  NewsRules rules;
  Clock::time_point t{};
  ASSERT_TRUE(rules.offer(news(NewsKind::Link, "lost"), true, false, t));
  EXPECT_FALSE(rules.offer(news(NewsKind::Link, "back"), true, false, t + 10s));
  EXPECT_FALSE(rules.offer(news(NewsKind::Link, "lost again"), true, false, t + 20s));
  EXPECT_TRUE(rules.offer(news(NewsKind::Agent, "other kind"), true, false, t + 20s))
      << "each kind has its own minute";
  // Counted from the item shown at t, not from the last offer at t + 20s.
  EXPECT_EQ(rules.due_at(NewsKind::Link), t + 1min);
  // Asking too early must leave the held item in place, since the next call still expects it.
  EXPECT_FALSE(rules.take_due(NewsKind::Link, true, false, t + 59s));
  EXPECT_EQ(rules.take_due(NewsKind::Link, true, false, t + 1min),
            news(NewsKind::Link, "lost again"));
  // A full minute after the last showing, so only an emptied slot explains getting nothing.
  EXPECT_FALSE(rules.take_due(NewsKind::Link, true, false, t + 2min)) << "shown once";
  // This is 90s after t but only 30s after the showing at t + 1min.
  EXPECT_FALSE(rules.offer(news(NewsKind::Link, "x"), true, false, t + 1min + 30s))
      << "the held one shown began a new minute";
}

TEST(NewsRules, AHeldOneIsDroppedWhenTheWindowIsWatchedOrTheyAreOff) {
  for (auto [enabled, focused] : {std::pair{false, false}, std::pair{true, true}}) {
    NewsRules rules;
    Clock::time_point t{};
    ASSERT_TRUE(rules.offer(news(NewsKind::Extension, "one"), true, false, t));
    EXPECT_FALSE(rules.offer(news(NewsKind::Extension, "two"), true, false, t + 1s));
    // The minute is over here, so only the switches can be what withholds the item.
    EXPECT_FALSE(rules.take_due(NewsKind::Extension, enabled, focused, t + 1min));
    // Dropped, not postponed: switching news on again later would not bring it back.
    EXPECT_EQ(rules.due_at(NewsKind::Extension), std::nullopt);
  }
}

}  // namespace
}  // namespace shell
