#pragma once
// What the About view shows and the diagnostics archive records: the application, its build, the
// libraries it runs on, where it keeps the user's data, and the licences of what it ships.

#include "framework/app.h"

namespace about {

// {"name", "version", "buildDate", "commit",
//  "versions": [{"name", "version"}]   (WebKitGTK, GTK, GLib as they run; Node.js as shipped),
//  "folders": [{"what", "path"}]       ("agent", "web-data", "web-cache", "window-state"),
//  "licences": {"notice", "components", "texts"}}
fw::Json about_info(fw::App& app);

}  // namespace about
