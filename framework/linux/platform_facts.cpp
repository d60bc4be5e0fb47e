// What the About view and the diagnostics tell of the platform: the toolkit's versions and the
// folders where the application keeps the user's data.
#include <string>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

std::string dotted(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace

// The libraries' own answers: the versions loaded now, which a Debian update may have changed
// since the build.
std::vector<std::pair<std::string, std::string>> toolkit_versions() {
  return {
      {"WebKitGTK",
       dotted(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())},
      {"GTK", dotted(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version())},
      {"GLib", dotted(glib_major_version, glib_minor_version, glib_micro_version)}};
}

// The same folders the window and its web view use (main_window.cpp, window_geometry.cpp).
std::vector<std::pair<std::string, std::string>> user_folders(const config::Settings& s) {
  const std::string& id = s.identity.identifier;
  return {{"web-data", std::string(g_get_user_data_dir()) + "/" + id},
          {"web-cache", std::string(g_get_user_cache_dir()) + "/" + id},
          {"window-state", std::string(g_get_user_state_dir()) + "/" + id}};
}

}  // namespace fw::linux_gtk
