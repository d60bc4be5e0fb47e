#pragma once
// The page's zoom steps, as browsers offer them: Ctrl+plus and Ctrl+minus move one step, Ctrl+0
// goes back to 100 %. 400 % is the largest, enough to read the page at 320 CSS pixels across on a
// 1280-pixel-wide window.

namespace fw {

inline constexpr double kDefaultZoom = 1.0;

// The next step from `current` towards larger (`larger` true) or smaller text; the end of the
// scale stays where it is. A level between steps (a damaged saved value, say) goes to the nearest
// step on that side.
double next_zoom_level(double current, bool larger);

// `level` when it is one of the steps, otherwise 100 %: a saved level is trusted only that far.
double valid_zoom_level(double level);

}  // namespace fw
