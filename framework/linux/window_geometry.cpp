// A window opens with the size, place and maximized state it was last put away with, and its page
// at the zoom level it was left at, kept in the user's state folder
// ($XDG_STATE_HOME/<identifier>/); never larger than the work area.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>

#include "framework/linux/runtime.h"
#include "framework/window_placement.h"
#include "framework/zoom_levels.h"

namespace fw::linux_gtk {
namespace {

constexpr const char* kGroup = "Window";
constexpr const char* kViewGroup = "View";
constexpr const char* kData = "bwc-window-geometry";

struct Tracked {
  std::string file;
  SavedGeometry last;
  bool maximized = false;
  bool seen = false;  // the window was shown at least once: there is something to keep
  double zoom = kDefaultZoom;
};

// Wayland does not tell a window where it is, nor let it choose: only size and state are kept.
bool knows_places() {
#ifdef GDK_WINDOWING_WAYLAND
  return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return true;
#endif
}

std::string geometry_file(const config::Settings& s, const std::string& label) {
  return std::string(g_get_user_state_dir()) + "/" + s.identity.identifier + "/window-" + label +
         ".ini";
}

std::optional<int> integer(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  int value = g_key_file_get_integer(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

std::optional<SavedGeometry> load(const std::string& path, double& zoom) {
  GKeyFile* file = g_key_file_new();
  std::optional<SavedGeometry> saved;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    double level = g_key_file_get_double(file, kViewGroup, "zoom", &error);
    zoom = error ? kDefaultZoom : valid_zoom_level(level);
    if (error) g_error_free(error);
    auto width = integer(file, "width"), height = integer(file, "height");
    auto x = integer(file, "x"), y = integer(file, "y");
    if (width && height) {
      SavedGeometry g;
      g.rect = {x.value_or(0), y.value_or(0), *width, *height};
      g.placed = x && y && knows_places();
      g.maximized = g_key_file_get_boolean(file, kGroup, "maximized", nullptr);
      saved = g;
    }
  }
  g_key_file_free(file);
  return saved;
}

void save(const Tracked& tracked) {
  if (!tracked.seen) return;
  GKeyFile* file = g_key_file_new();
  if (tracked.zoom != kDefaultZoom) g_key_file_set_double(file, kViewGroup, "zoom", tracked.zoom);
  g_key_file_set_integer(file, kGroup, "width", tracked.last.rect.width);
  g_key_file_set_integer(file, kGroup, "height", tracked.last.rect.height);
  if (tracked.last.placed) {
    g_key_file_set_integer(file, kGroup, "x", tracked.last.rect.x);
    g_key_file_set_integer(file, kGroup, "y", tracked.last.rect.y);
  }
  g_key_file_set_boolean(file, kGroup, "maximized", tracked.maximized);
  gchar* folder = g_path_get_dirname(tracked.file.c_str());
  GError* error = nullptr;
  // Written to a new file and renamed over the old one (g_file_set_contents): never half a file.
  if (g_mkdir_with_parents(folder, 0700) != 0 ||
      !g_key_file_save_to_file(file, tracked.file.c_str(), &error)) {
    std::fprintf(stderr, "brindlewood-console: cannot keep the window's size in %s: %s\n",
                 tracked.file.c_str(), error ? error->message : g_strerror(errno));
  }
  if (error) g_error_free(error);
  g_free(folder);
  g_key_file_free(file);
}

// The size and place of the window in its normal state, as it would be restored.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
               GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED))
    return FALSE;
  GtkWindow* window = GTK_WINDOW(widget);
  Rect& r = tracked->last.rect;
  gtk_window_get_size(window, &r.width, &r.height);
  tracked->last.placed = knows_places();
  if (tracked->last.placed) gtk_window_get_position(window, &r.x, &r.y);
  tracked->seen = true;
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  // Minimizing says nothing of how the window should open: the maximized state stays as it was.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    tracked->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  return FALSE;
}

void on_hide(GtkWidget*, gpointer data) {
  save(*static_cast<Tracked*>(data));
}

// The work area of the monitor the window opens on: where it was, or the primary one.
Rect work_area(const std::optional<SavedGeometry>& saved) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (saved && saved->placed)
    monitor = gdk_display_get_monitor_at_point(display, saved->rect.x, saved->rect.y);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, G_MAXINT / 2, G_MAXINT / 2};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

}  // namespace

void place_new_window(GtkWindow* window, const config::Settings& s,
                      const config::WindowSettings& ws) {
  auto* tracked = new Tracked{geometry_file(s, ws.label), {}, false, false};
  g_object_set_data_full(G_OBJECT(window), kData, tracked,
                         [](gpointer d) { delete static_cast<Tracked*>(d); });
  auto saved = load(tracked->file, tracked->zoom);
  Placement p = place_window(saved, {0, 0, ws.width, ws.height},
                             {0, 0, ws.min_width, ws.min_height}, work_area(saved));
  gtk_window_set_default_size(window, p.width, p.height);
  if (p.position)
    gtk_window_move(window, p.position->first, p.position->second);
  else if (ws.centered)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (p.maximized) gtk_window_maximize(window);
  tracked->maximized = p.maximized;
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), tracked);
  g_signal_connect(window, "hide", G_CALLBACK(on_hide), tracked);
}

void keep_window_geometry(GtkWindow* window) {
  if (auto* tracked = static_cast<Tracked*>(g_object_get_data(G_OBJECT(window), kData)))
    save(*tracked);
}

double remembered_zoom(GtkWindow* window) {
  auto* tracked = static_cast<Tracked*>(g_object_get_data(G_OBJECT(window), kData));
  return tracked ? tracked->zoom : kDefaultZoom;
}

void remember_zoom(GtkWindow* window, double level) {
  auto* tracked = static_cast<Tracked*>(g_object_get_data(G_OBJECT(window), kData));
  if (!tracked || tracked->zoom == level) return;
  tracked->zoom = level;
  save(*tracked);  // at once: a zoom is asked for rarely, and kept even if the console dies
}

}  // namespace fw::linux_gtk
