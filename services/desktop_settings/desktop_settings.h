#pragma once
// The user's own settings of the console's life on the desktop, beside the launch-at-login entry:
// for now whether it shows desktop notifications (on unless switched off). Kept in
// $XDG_CONFIG_HOME/<identifier>/settings.ini, group [Desktop], read when asked, so another
// process's change is seen. The page reaches it as the service "notifications".

#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/result.h"

namespace services {

std::filesystem::path desktop_settings_file(const std::string& identifier);

// Whether notifications are on: true unless the file says "notifications=false".
bool notifications_enabled(const std::filesystem::path& file);
// Writes the setting, the file's other entries kept; the failure's text when it cannot be saved.
fw::Result<bool> set_notifications_enabled(const std::filesystem::path& file, bool enabled);

// "notifications:is_enabled", "notifications:enable", "notifications:disable". A change is told
// to `on_change` (the console's notifier) on the main thread.
fw::Service notifications_service(std::function<void(fw::App&, bool enabled)> on_change);

}  // namespace services
