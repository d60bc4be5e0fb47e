// The application's icon on the desktop. An installed application finds its icon in the icon theme
// by name (the package puts it there), so the desktop, the dock and the windows all show the same
// one and a theme may restyle it. Run from a build folder, where no theme has it, the windows
// show the icon compiled into the executable instead.
#include <string>

#include "framework/linux/runtime.h"

extern "C" void bwc_icons_register_resource(void);

namespace fw::linux_gtk {
namespace {

// The sizes a desktop shows a window's own icon at: title bar and task bar (16 to 32), window
// switcher (48, 64). A desktop that draws it larger takes the desktop entry's icon from the theme
// itself. Each size is decoded, kept and sent to the display at 8 bytes a pixel: GTK's own
// choice (every size the theme has, up to 512) costs megabytes at start for icons never drawn.
// The compiled-in resource holds these sizes only (resources/CMakeLists.txt).
constexpr int kShownSizes[] = {16, 24, 32, 48, 64};

GList* themed_icons(GtkIconTheme* theme, const std::string& name) {
  GList* icons = nullptr;
  for (int size : kShownSizes)
    if (GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, name.c_str(), size,
                                                   GTK_ICON_LOOKUP_FORCE_SIZE, nullptr))
      icons = g_list_append(icons, icon);
  return icons;
}

GList* compiled_in_icons(const std::string& name) {
  [[maybe_unused]] static const bool registered = (bwc_icons_register_resource(), true);
  GList* icons = nullptr;
  for (int size : kShownSizes) {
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
  GList* icons = theme_has_icon(name) ? themed_icons(gtk_icon_theme_get_default(), name)
                                      : compiled_in_icons(name);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace fw::linux_gtk
