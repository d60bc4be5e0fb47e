#pragma once
// The tray icon's image: a black glyph on a transparent ground, drawn by the desktop in its own
// monochrome style.

#include <array>

namespace shell {

inline constexpr int kTrayIconSize = 32;

// RGBA, row by row from the top.
using TrayIconRgba = std::array<unsigned char, kTrayIconSize * kTrayIconSize * 4>;
extern const TrayIconRgba kTrayIconRgba;

}  // namespace shell
