// The application's icon on the desktop. An installed application finds its icon in the icon theme
// by name (the package puts it there), so the desktop, the dock and the windows all show the same
// one and a theme may restyle it. Run from a build folder, where no theme has it, the windows
// show the icon compiled into the executable instead.
#include <string>

#include "framework/linux/runtime.h"

extern "C" void bwc_icons_register_resource(void);

namespace fw::linux_gtk {
namespace {

constexpr int kCompiledInSizes[] = {16, 24, 32, 48, 64, 128, 256};

GList* compiled_in_icons(const std::string& name) {
  [[maybe_unused]] static const bool registered = (bwc_icons_register_resource(), true);
  GList* icons = nullptr;
  for (int size : kCompiledInSizes) {
    std::string edge = std::to_string(size);
    std::string path = "/bwc/icons/" + edge + "x" + edge + "/apps/" + name + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  return icons;
}

}  // namespace

bool theme_has_icon(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme && gtk_icon_theme_has_icon(theme, name.c_str());
}

void set_application_icon(const std::string& name) {
  if (theme_has_icon(name)) {
    gtk_window_set_default_icon_name(name.c_str());
    return;
  }
  GList* icons = compiled_in_icons(name);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace fw::linux_gtk
