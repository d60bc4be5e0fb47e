#include "shell/desktop_news.h"

#include <utility>

namespace shell {

std::string news_tag(NewsKind kind) {
  switch (kind) {
    case NewsKind::Agent:
      return "agent";
    case NewsKind::Link:
      return "link";
    case NewsKind::Manager:
      return "manager";
    case NewsKind::Upgrade:
      return "upgrade";
    case NewsKind::Extension:
      return "extension";
  }
  return "agent";
}

std::optional<News> NewsRules::offer(News news, bool enabled, bool focused, Clock::time_point now) {
  // Switched off, or the user is looking at the window, which says the same: nothing, and
  // nothing kept for later either.
  if (!enabled || focused) return std::nullopt;
  Slot& slot = slots_[static_cast<int>(news.kind)];
  if (slot.shown_at && now - *slot.shown_at < gap_) {
    slot.held = std::move(news);
    return std::nullopt;
  }
  slot.shown_at = now;
  slot.held.reset();
  return news;
}

std::optional<News> NewsRules::take_due(NewsKind kind, bool enabled, bool focused,
                                        Clock::time_point now) {
  Slot& slot = slots_[static_cast<int>(kind)];
  if (!slot.held || (slot.shown_at && now - *slot.shown_at < gap_)) return std::nullopt;
  std::optional<News> held = std::exchange(slot.held, std::nullopt);
  if (!enabled || focused) return std::nullopt;
  slot.shown_at = now;
  return held;
}

std::optional<NewsRules::Clock::time_point> NewsRules::due_at(NewsKind kind) const {
  const Slot& slot = slots_[static_cast<int>(kind)];
  if (!slot.held || !slot.shown_at) return std::nullopt;
  return *slot.shown_at + gap_;
}

}  // namespace shell
