#include "shell/tray_icon.h"

namespace shell {
namespace {

// The glyph: four rings near the corners; a bar joins the two upper rings, another the two
// right-hand rings, and a curve rises from the lower-left ring to the upper-right one. Drawn at
// build time with 4 x 4 samples per pixel for smooth edges.

struct Point {
  double x, y;
};

constexpr double kNear = 7.0, kFar = 25.0;  // ring centres on both axes
constexpr double kRingOuter = 4.5, kRingInner = 2.5;
constexpr double kBarHalfWidth = 1.0, kCurveHalfWidth = 1.0;
constexpr Point kCurveStart{10.2, 21.8}, kCurveBend{12.5, 12.5}, kCurveEnd{21.8, 10.2};
constexpr int kCurveSteps = 48;

constexpr double squared(double v) {
  return v * v;
}

constexpr bool in_ring(Point p, double cx, double cy) {
  double d = squared(p.x - cx) + squared(p.y - cy);
  return d <= squared(kRingOuter) && d >= squared(kRingInner);
}

constexpr bool in_bars(Point p) {
  bool top = p.x >= kNear + kRingOuter - 0.5 && p.x <= kFar - kRingOuter + 0.5 &&
             p.y >= kNear - kBarHalfWidth && p.y <= kNear + kBarHalfWidth;
  bool right = p.y >= kNear + kRingOuter - 0.5 && p.y <= kFar - kRingOuter + 0.5 &&
               p.x >= kFar - kBarHalfWidth && p.x <= kFar + kBarHalfWidth;
  return top || right;
}

constexpr bool on_curve(Point p) {
  if (p.x < kCurveStart.x - 2 || p.x > kCurveEnd.x + 2 || p.y < kCurveEnd.y - 2 ||
      p.y > kCurveStart.y + 2)
    return false;
  for (int i = 0; i <= kCurveSteps; ++i) {
    double t = static_cast<double>(i) / kCurveSteps, u = 1 - t;
    double x = u * u * kCurveStart.x + 2 * u * t * kCurveBend.x + t * t * kCurveEnd.x;
    double y = u * u * kCurveStart.y + 2 * u * t * kCurveBend.y + t * t * kCurveEnd.y;
    if (squared(p.x - x) + squared(p.y - y) <= squared(kCurveHalfWidth)) return true;
  }
  return false;
}

constexpr bool in_glyph(Point p) {
  return in_ring(p, kNear, kNear) || in_ring(p, kFar, kNear) || in_ring(p, kNear, kFar) ||
         in_ring(p, kFar, kFar) || in_bars(p) || on_curve(p);
}

constexpr auto draw_glyph() {
  constexpr int kSamples = 4;
  TrayIconRgba rgba{};
  for (int y = 0; y < kTrayIconSize; ++y) {
    for (int x = 0; x < kTrayIconSize; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          covered += in_glyph({x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples});
      // Colour stays black (0, 0, 0); only the alpha carries the shape.
      rgba[(y * kTrayIconSize + x) * 4 + 3] =
          static_cast<unsigned char>(covered * 255 / (kSamples * kSamples));
    }
  }
  return rgba;
}

}  // namespace

constexpr TrayIconRgba kTrayIconRgba = draw_glyph();

}  // namespace shell
