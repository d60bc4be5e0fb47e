// The tray icon: an AppIndicator (StatusNotifierItem). Where the desktop has no tray host, the
// library falls back on its own; nothing here depends on a host being there.
#include <libayatana-appindicator/app-indicator.h>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {
namespace {

struct MenuEntry {
  Runtime* rt;
  TrayMenuHandler handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<MenuEntry*>(data);
  entry->handler(*entry->rt->app, entry->id);
}

// AppIndicator takes icons by file name: the compiled-in image is written to a private folder.
Result<std::string> write_icon(const TraySpec& spec, const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Failure{"cannot create " + dir};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.rgba, GDK_COLORSPACE_RGB, TRUE, 8, spec.width,
                                               spec.height, spec.width * 4, nullptr, nullptr);
  std::string path = dir + "/" + spec.id + ".png";
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    Failure f{std::string("cannot write the tray icon: ") + (error ? error->message : "")};
    g_clear_error(&error);
    return f;
  }
  return path;
}

}  // namespace

Result<std::string> create_tray(Runtime& rt, const TraySpec& spec) {
  if (!spec.rgba || spec.width <= 0 || spec.height <= 0) return Failure{"invalid tray icon"};
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" +
                    rt.app->settings().identity.identifier + "/icons";
  auto icon = write_icon(spec, dir);
  if (!icon.ok()) return icon;

  AppIndicator* indicator = app_indicator_new_with_path(
      spec.id.c_str(), spec.id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!indicator) return Failure{"cannot create the tray icon"};
  app_indicator_set_title(indicator, spec.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  for (const auto& [id, text] : spec.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                          new MenuEntry{&rt, spec.on_menu, id},
                          [](gpointer d, GClosure*) { delete static_cast<MenuEntry*>(d); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return spec.id;  // the indicator lives as long as the application
}

}  // namespace fw::linux_gtk
