#pragma once
// Launch at login: a per-user entry that starts the running executable, by its canonical path and
// with no arguments, when the user logs in. On Linux an XDG autostart desktop entry
// ($XDG_CONFIG_HOME/autostart); on macOS a launch agent (~/Library/LaunchAgents).

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/result.h"

namespace services {

// The service "autostart" with the operations is_enabled (boolean), enable and disable (null),
// registered under the settings' launch-at-login name.
fw::Service autostart_service();

namespace autostart {

// A file name made from the application name: no path separators, no leading dot.
std::string safe_file_name(std::string_view name);

// Where the entry for `name` lives for the current user (read from the environment each time).
fw::Result<std::filesystem::path> entry_path(std::string_view name);

// The entry's text for starting `executable` under `name`.
std::string desktop_entry(std::string_view name, const std::filesystem::path& executable);
std::string launch_agent_plist(std::string_view name, const std::filesystem::path& executable);

// One argument of a desktop entry's Exec key, quoted and escaped so that it reads back unchanged.
std::string exec_argument(std::string_view argument);

fw::Result<bool> is_enabled(std::string_view name);
// Writes the entry (replacing an older one in one step). Answers true.
fw::Result<bool> enable(std::string_view name, const std::filesystem::path& executable);
// Removes the entry; nothing to remove is not an error. Answers true.
fw::Result<bool> disable(std::string_view name);

}  // namespace autostart
}  // namespace services
