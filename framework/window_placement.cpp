#include "framework/window_placement.h"

#include <algorithm>

namespace fw {
namespace {

// A saved place is kept while this much of the window's top (its title bar) stays on the work area:
// enough to take hold of it and drag it back.
constexpr int kGrip = 48;

bool reachable(const Rect& r, const Rect& area) {
  int left = std::max(r.x, area.x);
  int right = std::min(r.x + r.width, area.x + area.width);
  return right - left >= kGrip && r.y >= area.y && r.y + kGrip <= area.y + area.height;
}

}  // namespace

Placement place_window(const std::optional<SavedGeometry>& saved, Rect wanted, Rect minimum,
                       Rect work_area) {
  const bool usable = saved && saved->rect.width > 0 && saved->rect.height > 0;
  Rect size = usable ? saved->rect : wanted;
  Placement placement;
  placement.width = std::max(std::min(size.width, work_area.width), minimum.width);
  placement.height = std::max(std::min(size.height, work_area.height), minimum.height);
  placement.maximized = usable && saved->maximized;
  if (usable && saved->placed) {
    Rect at{saved->rect.x, saved->rect.y, placement.width, placement.height};
    if (reachable(at, work_area)) placement.position = std::pair{at.x, at.y};
  }
  return placement;
}

}  // namespace fw
