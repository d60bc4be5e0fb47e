// Where the window opens: its saved geometry where that still fits the work area, the configured
// size capped to the work area otherwise.

#include "framework/window_placement.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

// Runs place_window over a table of saved geometries and work areas and compares size, position
// and maximized flag. The size comes from the saved geometry, or from the wanted one if there is
// none or it is damaged, and is capped to the area but not below the minimum. A position of
// nullopt stands for centred.
TEST(WindowPlacement, OpensWithinTheWorkAreaAsItWasLastPutAway) {
  const Rect wanted{0, 0, 820, 900}, minimum{0, 0, 680, 620};
  const Rect full_hd{0, 0, 1920, 1040};  // a 1080-line screen less a 40-pixel panel
  // The area starts at y = 27, so a window saved at y = 40 keeps its place while one at y = 0
  // loses it.
  const Rect small{0, 27, 1366, 741};    // 768 lines, a panel above
  using Pos = std::pair<int, int>;
  // The cap and the minimum can conflict: on a 640x480 area 820x900 would shrink to fit, but
  // 680x620 is expected, larger than the area.
  struct Case {
    const char* what;
    std::optional<SavedGeometry> saved;
    Rect area;
    Placement expected;
  };
  // In the damaged case the maximized flag is dropped along with the size 0 by -5, so nothing of
  // that record is used.
  const Case cases[] = {
      {"first start on a large screen: the configured size, centred",
       std::nullopt,
       full_hd,
       {820, 900, std::nullopt, false}},
      {"first start on a small screen: no taller than the work area",
       std::nullopt,
       small,
       {820, 741, std::nullopt, false}},
      {"first start on a tiny screen: the minimum still holds",
       std::nullopt,
       {0, 0, 640, 480},
       {680, 620, std::nullopt, false}},
      {"kept size and place",
       SavedGeometry{{300, 80, 1000, 700}, true, false},
       full_hd,
       {1000, 700, Pos{300, 80}, false}},
      {"kept size, no place (Wayland)",
       SavedGeometry{{0, 0, 1000, 700}, false, false},
       full_hd,
       {1000, 700, std::nullopt, false}},
      {"maximized",
       SavedGeometry{{300, 80, 1000, 700}, true, true},
       full_hd,
       {1000, 700, Pos{300, 80}, true}},
      {"saved on a larger screen: capped, its place kept while reachable",
       SavedGeometry{{100, 40, 1800, 1000}, true, false},
       small,
       {1366, 741, Pos{100, 40}, false}},
      {"saved on a screen no longer there: centred",
       SavedGeometry{{2500, 100, 900, 700}, true, false},
       full_hd,
       {900, 700, std::nullopt, false}},
      {"its title bar above the work area: centred",
       SavedGeometry{{100, 0, 900, 700}, true, false},
       small,
       {900, 700, std::nullopt, false}},
      {"its title bar below the work area: centred",
       SavedGeometry{{100, 1020, 900, 700}, true, false},
       full_hd,
       {900, 700, std::nullopt, false}},
      {"a size that is not one (damaged file): as if none",
       SavedGeometry{{10, 10, 0, -5}, true, true},
       full_hd,
       {820, 900, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placement p = place_window(c.saved, wanted, minimum, c.area);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.position, c.expected.position);
    EXPECT_EQ(p.maximized, c.expected.maximized);
  }
}

}  // namespace
}  // namespace fw
