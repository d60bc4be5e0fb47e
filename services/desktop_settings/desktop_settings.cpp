/*
 * Keeps one on/off setting in a GLib key file and offers it to the page as three operations.
 * Nothing is cached: a read loads the file, and a write loads it, changes the one key and saves
 * the whole again. The operations derive the path from the app's identifier and then use the same
 * two functions as native callers.
 */
#include "services/desktop_settings/desktop_settings.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "Desktop";
constexpr const char* kNotifications = "notifications";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

KeyFile load(const fs::path& file) {
  KeyFile keys(g_key_file_new(), &g_key_file_free);
  // Missing or unreadable: the defaults stand, and a save writes a new file.
  g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  return keys;
}

}  // namespace

fs::path desktop_settings_file(const std::string& identifier) {
  return fs::path(g_get_user_config_dir()) / identifier / "settings.ini";
}

bool notifications_enabled(const fs::path& file) {
  KeyFile keys = load(file);
  GError* error = nullptr;
  gboolean enabled = g_key_file_get_boolean(keys.get(), kGroup, kNotifications, &error);
  // GLib answers FALSE on failure as well, so only the error tells a stored "false" from a missing
  // file, group or key, or from a value that is no boolean; those count as on.
  if (error) {
    g_error_free(error);
    return true;
  }
  return enabled;
}

fw::Result<bool> set_notifications_enabled(const fs::path& file, bool enabled) {
  KeyFile keys = load(file);
  g_key_file_set_boolean(keys.get(), kGroup, kNotifications, enabled);
  // Saving does not create folders, so a first save needs them made here; an existing folder also
  // answers 0.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0)
    return fw::Failure{"无法保存设置：" + std::string(g_strerror(errno))};
  GError* error = nullptr;
  // Written to a new file that replaces the old one: a full disk leaves the old setting whole.
  if (!g_key_file_save_to_file(keys.get(), file.c_str(), &error)) {
    fw::Failure failure{"无法保存设置：" + std::string(error->message)};
    g_error_free(error);
    return failure;
  }
  return enabled;
}

fw::Service notifications_service(std::function<void(fw::App&, bool enabled)> on_change) {
  using Operation = std::function<void(fw::App&, fw::Call&)>;
  fw::Service service{"notifications", {}};
  auto file_of = [](fw::App& app) {
    return desktop_settings_file(app.settings().identity.identifier);
  };
  service.operations.emplace("is_enabled", Operation([file_of](fw::App& app, fw::Call& call) {
                               call.reply.ok(notifications_enabled(file_of(app)));
                             }));
  // Each handler holds its own copy of `enabled`, since the loop variable is gone when the page
  // calls.
  for (bool enabled : {true, false}) {
    service.operations.emplace(
        enabled ? "enable" : "disable",
        Operation([file_of, on_change, enabled](fw::App& app, fw::Call& call) {
          auto saved = set_notifications_enabled(file_of(app), enabled);
          // A failed save ends here, so the listener hears only of settings that were saved.
          if (!saved.ok()) return call.reply.fail(saved.error());
          if (on_change) on_change(app, enabled);
          call.reply.ok(nullptr);
        }));
  }
  return service;
}

}  // namespace services
