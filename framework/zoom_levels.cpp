#include "framework/zoom_levels.h"

#include <array>
#include <cmath>

namespace fw {
namespace {

constexpr std::array kLevels{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};

// Saved levels go through text and back: equal within this.
bool same(double a, double b) {
  return std::fabs(a - b) < 0.001;
}

}  // namespace

double next_zoom_level(double current, bool larger) {
  if (larger) {
    for (double level : kLevels)
      if (level > current && !same(level, current)) return level;
    return kLevels.back();
  }
  for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it)
    if (*it < current && !same(*it, current)) return *it;
  return kLevels.front();
}

double valid_zoom_level(double level) {
  for (double step : kLevels)
    if (same(step, level)) return step;
  return kDefaultZoom;
}

}  // namespace fw
