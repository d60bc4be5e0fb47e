#pragma once
// The window's theme, chosen by the page: light, dark, or none to follow the system.

#include "framework/app.h"

namespace services {

// The service "window" with the operation set_theme: argument `theme`, "light", "dark" or null
// (absent counts as null); applies to the calling window and answers null.
fw::Service window_theme_service();

}  // namespace services
