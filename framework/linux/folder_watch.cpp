#include "framework/folder_watch.h"

#include <gio/gio.h>

namespace fw {
namespace {

void on_folder_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

bool watch_folder(const std::filesystem::path& folder, std::function<void()> on_change) {
  GFile* file = g_file_new_for_path(folder.c_str());
  // With moves watched, a rename inside the folder is one RENAMED event rather than a pair.
  GFileMonitor* monitor =
      g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(file);
  if (!monitor) return false;
  // Kept for the process's life, as the monitor is.
  auto* handler = new std::function<void()>(std::move(on_change));
  g_signal_connect(monitor, "changed", G_CALLBACK(on_folder_event), handler);
  return true;
}

}  // namespace fw
