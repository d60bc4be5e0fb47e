#pragma once
// What the console tells the desktop while nobody looks at its window, and when: one notification
// per kind at a time, at most one per kind a minute (a newer one within the minute waits for the
// minute's end and replaces it), none while the window is shown and focused or the user has
// switched them off. The decisions live here, apart from the bus and the timers.

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace shell {

enum class NewsKind { Agent, Link, Manager, Upgrade, Extension };
inline constexpr int kNewsKinds = 5;

struct News {
  NewsKind kind;
  std::string summary;
  std::string body;
  bool operator==(const News&) const = default;
};

// The notification's tag: "agent", "link", "manager", "upgrade", "extension".
std::string news_tag(NewsKind kind);

class NewsRules {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NewsRules(std::chrono::milliseconds gap = std::chrono::minutes(1)) : gap_(gap) {}

  // Something happened. The answer is what to show now, if anything; a newer one of a kind shown
  // within the gap is held (the last one wins) until due_at(kind).
  std::optional<News> offer(News news, bool enabled, bool focused, Clock::time_point now);
  // The held one of `kind`, if its time has come and it may still be shown.
  std::optional<News> take_due(NewsKind kind, bool enabled, bool focused, Clock::time_point now);
  std::optional<Clock::time_point> due_at(NewsKind kind) const;

 private:
  struct Slot {
    std::optional<Clock::time_point> shown_at;
    std::optional<News> held;
  };
  std::chrono::milliseconds gap_;
  std::array<Slot, kNewsKinds> slots_{};
};

}  // namespace shell
