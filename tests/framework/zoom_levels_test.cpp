// The zoom keys walk the scale one step at a time, stop at its ends, and a saved level that is not
// a step (a damaged file) is not used.
#include "framework/zoom_levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ZoomLevelsTest, StepsStopAtTheEndsAndOddLevelsJoinTheScale) {
  struct Case {
    double current;
    bool larger;
    double next;
  };
  const Case cases[] = {
      {1.0, true, 1.1}, {1.0, false, 0.9},       {4.0, true, 4.0},   {0.5, false, 0.5},
      {3.0, true, 4.0}, {1.3, true, 1.5},        {1.3, false, 1.25}, {9.0, false, 4.0},
      {0.1, true, 0.5}, {1.0999999, true, 1.25},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(fw::next_zoom_level(c.current, c.larger), c.next)
        << c.current << (c.larger ? " larger" : " smaller");
}

TEST(ZoomLevelsTest, OnlyAStepIsTakenFromASavedLevel) {
  EXPECT_DOUBLE_EQ(fw::valid_zoom_level(2.0), 2.0);
  EXPECT_DOUBLE_EQ(fw::valid_zoom_level(0.6699999), 0.67);
  EXPECT_DOUBLE_EQ(fw::valid_zoom_level(1.3), 1.0);
  EXPECT_DOUBLE_EQ(fw::valid_zoom_level(-1.0), 1.0);
  EXPECT_DOUBLE_EQ(fw::valid_zoom_level(std::nan("")), 1.0);
}

}  // namespace
