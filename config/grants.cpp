#include "config/grants.h"

#include <array>

namespace config {
namespace {

constexpr std::string_view kGrantedWindow = "main";

constexpr std::array<std::string_view, 11> kGranted = {
    "app:version",       "app:name",         "app:identifier",   "window:set_theme",
    "autostart:enable",  "autostart:disable", "autostart:is_enabled", "process:restart",
    "updater:check",     "updater:download", "updater:install",
};

}  // namespace

bool is_granted(std::string_view call_name, std::string_view window_label, bool local_content) {
  if (!local_content || window_label != kGrantedWindow) return false;
  for (std::string_view g : kGranted)
    if (g == call_name) return true;
  return false;
}

}  // namespace config
