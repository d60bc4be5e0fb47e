#pragma once
// Where a window opens: the size and place it had when it was last put away, as long as that still
// fits the screen's work area (the screen less panels and docks); the configured size otherwise,
// never larger than the work area, so that no part of the window starts out of reach.

#include <optional>
#include <string>

namespace fw {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What is kept of a window between runs. `rect` is its size and place while neither maximized nor
// minimized; a desktop that does not tell windows their place (Wayland) leaves `placed` false.
struct SavedGeometry {
  Rect rect;
  bool placed = false;
  bool maximized = false;
  friend bool operator==(const SavedGeometry&, const SavedGeometry&) = default;
};

struct Placement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;  // none: where the settings put it (centred)
  bool maximized = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// `wanted`: the configured size; `minimum`: the size the window cannot go below, which wins over a
// work area smaller than it. A saved size that is not a size (a damaged file) counts as none.
Placement place_window(const std::optional<SavedGeometry>& saved, Rect wanted, Rect minimum,
                       Rect work_area);

}  // namespace fw
