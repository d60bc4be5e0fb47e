#pragma once
// Launch at login: a per-user entry that starts the running executable, by its canonical path and
// with the settings' extra arguments (--hidden: the window waits in the tray), when the user logs
// in. On Linux an XDG autostart desktop entry
// ($XDG_CONFIG_HOME/autostart); on macOS a launch agent (~/Library/LaunchAgents).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/result.h"

namespace services {

// The service "autostart" with the operations is_enabled (boolean), enable and disable (null),
// registered under the settings' launch-at-login name.
fw::Service autostart_service();

// Set-up: brings an entry written by an earlier version up to today's form while launch at login
// is on. A failure is only reported on standard error: the switch keeps working as before.
void refresh_autostart_entry(fw::App& app);

namespace autostart {

// A file name made from the application name: no path separators, no leading dot.
std::string safe_file_name(std::string_view name);

// Where the entry for `name` lives for the current user (read from the environment each time).
fw::Result<std::filesystem::path> entry_path(std::string_view name);

using Arguments = std::vector<std::string>;

// The entry's text for starting `executable` with `args` under `name`.
std::string desktop_entry(std::string_view name, const std::filesystem::path& executable,
                          const Arguments& args);
std::string launch_agent_plist(std::string_view name, const std::filesystem::path& executable,
                               const Arguments& args);

// One argument of a desktop entry's Exec key, quoted and escaped so that it reads back unchanged.
std::string exec_argument(std::string_view argument);

fw::Result<bool> is_enabled(std::string_view name);
// Writes the entry (replacing an older one in one step). Answers true.
fw::Result<bool> enable(std::string_view name, const std::filesystem::path& executable,
                        const Arguments& args);
// An entry exactly as an earlier version wrote it for this executable (without the arguments) is
// written again with them; any other entry, or none, is left alone. Answers whether it was.
fw::Result<bool> refresh(std::string_view name, const std::filesystem::path& executable,
                         const Arguments& args);
// Removes the entry; nothing to remove is not an error. Answers true.
fw::Result<bool> disable(std::string_view name);

}  // namespace autostart
}  // namespace services
