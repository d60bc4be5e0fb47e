// The tray icon: an AppIndicator (StatusNotifierItem). Where the desktop has no tray host, the
// library falls back on its own (to an icon that nothing shows); whether a host is there is
// watched on the session bus, for the shell to keep the window within reach without one.
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <map>
#include <optional>
#include <utility>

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

// The library (0.5.92) races itself at start-up: when the tray host's watcher is found before the
// library has its own bus connection, it never registers the icon with the watcher (it logs
// "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"), and the icon stays
// missing until the host restarts. Its object is on the bus all the same, so the registration is
// made here when the library has not made it. Checked on a timer for the first half minute.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr guint kCheckIntervalMs = 250;
constexpr int kChecks = 120;
constexpr int kPatience = 4;  // checks the library gets to register once its object is there

struct RegistrationCheck {
  AppIndicator* indicator;
  std::string item_path;
  int checks_left = kChecks;
  int waited = 0;
  bool registering = false;
  bool ended = false;  // its timer is gone while registering: the answer frees it
};

// The library's object path for an indicator id: its default prefix and the id with every
// character other than a letter or digit replaced by '_'.
std::string item_path_for(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return path;
}

// Whether the library has put its item object on `bus` (it does so once it has the connection):
// registering the same interface at the same path is then refused.
bool item_exported(GDBusConnection* bus, const std::string& path) {
  static GDBusNodeInfo* probe = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.kde.StatusNotifierItem'/></node>", nullptr);
  static const GDBusInterfaceVTable no_calls{};
  GError* error = nullptr;
  guint id = g_dbus_connection_register_object(bus, path.c_str(), probe->interfaces[0], &no_calls,
                                               nullptr, nullptr, &error);
  if (id != 0) {
    g_dbus_connection_unregister_object(bus, id);
    return false;
  }
  bool exists = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
  g_clear_error(&error);
  return exists;
}

void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<RegistrationCheck*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply) {
    g_variant_unref(reply);
    check->checks_left = 0;  // done: the next check ends the timer
  }
  check->registering = false;  // no watcher (yet): the library registers when one appears
  if (check->ended) delete check;
}

void end_check(gpointer data) {
  auto* check = static_cast<RegistrationCheck*>(data);
  if (check->registering)
    check->ended = true;
  else
    delete check;
}

gboolean check_registration(gpointer data) {
  auto* check = static_cast<RegistrationCheck*>(data);
  gboolean connected = FALSE;
  g_object_get(check->indicator, "connected", &connected, nullptr);
  if (connected || check->checks_left-- <= 0) return source_ended();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return G_SOURCE_CONTINUE;
  if (!check->registering && item_exported(bus, check->item_path) && ++check->waited > kPatience) {
    check->registering = true;
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", check->item_path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered, check);
  }
  g_object_unref(bus);
  return G_SOURCE_CONTINUE;
}

// How the tray names its icons. A template image is drawn by the panel in its own style. Its
// counterpart here is the application's symbolic icon, which an installed application finds in
// the icon theme: the panel looks it up by name and recolours it for light and dark, each state's
// variant too ("<identifier>-<variant>-symbolic"). Run from a build folder, the bundle's own
// folder of those icons is handed to the panel instead. Without either the compiled-in image is
// handed over as a file, and the state shows in words only.
struct TrayIcons {
  std::string base;    // the plain icon's name
  std::string folder;  // where the panel finds the icons by name; empty: the icon theme
  bool variants = false;
};

struct TrayEntry {
  AppIndicator* indicator;
  GtkWidget* state_item;  // the menu's disabled first line
  TrayIcons icons;
  TrayState state;
};

std::map<std::string, TrayEntry, std::less<>>& trays() {
  static std::map<std::string, TrayEntry, std::less<>> entries;
  return entries;
}

std::string variant_name(const TrayIcons& icons, const std::string& variant) {
  if (variant.empty() || !icons.variants) return icons.base;
  std::string name = icons.base;
  name.insert(name.size() - std::string_view("-symbolic").size(), "-" + variant);
  bool found = icons.folder.empty()
                   ? theme_has_icon(name)
                   : g_file_test((icons.folder + "/" + name + ".svg").c_str(), G_FILE_TEST_EXISTS);
  return found ? name : icons.base;
}

// Debian 13's library (0.5.94) marks both constructors deprecated in favour of
// libayatana-appindicator-glib, which Debian 13 does not package; the GTK 3 library is the one
// Debian 12 and 13 both have, so these two calls alone are exempt from the warning.
Result<AppIndicator*> create_indicator(Runtime& rt, const TraySpec& spec, TrayIcons& icons) {
  const std::string& identifier = rt.app->settings().identity.identifier;
  constexpr auto category = APP_INDICATOR_CATEGORY_APPLICATION_STATUS;
  std::string symbolic = identifier + "-symbolic";
  if (spec.template_image && theme_has_icon(symbolic)) {
    icons = {symbolic, "", true};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return app_indicator_new(spec.id.c_str(), symbolic.c_str(), category);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (auto resources = rt.app->resource_dir(); spec.template_image && resources.ok()) {
    std::string folder = (resources.value() / "icons" / "tray").string();
    if (g_file_test((folder + "/" + symbolic + ".svg").c_str(), G_FILE_TEST_EXISTS)) {
      icons = {symbolic, folder, true};
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      return app_indicator_new_with_path(spec.id.c_str(), symbolic.c_str(), category,
                                         folder.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }

  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + identifier + "/icons";
  auto icon = write_icon(spec, dir);
  if (!icon.ok()) return Failure{icon.error()};
  icons = {spec.id, dir, false};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return app_indicator_new_with_path(spec.id.c_str(), spec.id.c_str(), category, dir.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void show_state(TrayEntry& entry, const TrayState& state, const std::string& fallback_title) {
  const std::string& title = state.title.empty() ? fallback_title : state.title;
  std::string icon = variant_name(entry.icons, state.icon);
  app_indicator_set_icon_full(entry.indicator, icon.c_str(), title.c_str());
  app_indicator_set_title(entry.indicator, title.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(entry.state_item), state.state_line.c_str());
  gtk_widget_set_visible(entry.state_item, !state.state_line.empty());
  entry.state = state;
}

}  // namespace

// A tray host registers with the StatusNotifierWatcher, which says so in its property
// IsStatusNotifierHostRegistered and with the signal StatusNotifierHostRegistered. The watcher may
// come and go with the desktop's panel; without a watcher there is no host.
struct HostWatch {
  Runtime* rt;
  guint name_watch = 0;
  GDBusConnection* bus = nullptr;
  guint watcher_signals = 0;       // the subscription on `bus`
  GCancellable* asking = nullptr;  // the property query under way, cancelled by a newer one
};

namespace {

void tell_run_event(Runtime& rt, RunEvent::Kind kind) {
  if (!rt.on_run_event || !rt.app) return;
  RunEvent event{kind, std::nullopt};
  rt.on_run_event(*rt.app, event);
}

// Keeps rt.tray_host; tells the run-event handler when the host is first known and when it has
// gone.
void set_tray_host(Runtime& rt, bool present) {
  bool was_present = std::exchange(rt.tray_host, present);
  if (!std::exchange(rt.tray_host_known, true)) tell_run_event(rt, RunEvent::Kind::TrayHostKnown);
  if (was_present && !present) tell_run_event(rt, RunEvent::Kind::TrayHostLeft);
}

void on_host_property(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  auto* watch = static_cast<HostWatch*>(data);
  if (!reply) {
    // Cancelled by a newer query, which answers instead. A watcher that cannot answer shows no
    // icon: until a host says otherwise there is none (its vanishing, too, says so).
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled && !watch->rt->tray_host_known) set_tray_host(*watch->rt, false);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  set_tray_host(*watch->rt, g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                                g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void ask_for_host(HostWatch& watch) {
  if (watch.asking) g_cancellable_cancel(watch.asking);
  g_clear_object(&watch.asking);
  watch.asking = g_cancellable_new();
  g_dbus_connection_call(
      watch.bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, watch.asking, on_host_property, &watch);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant*, gpointer data) {
  if (g_str_has_prefix(signal, "StatusNotifierHost")) ask_for_host(*static_cast<HostWatch*>(data));
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  if (!watch->bus) {
    watch->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    watch->watcher_signals = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, nullptr, "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, watch, nullptr);
  }
  ask_for_host(*watch);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* watch = static_cast<HostWatch*>(data);
  if (watch->asking) g_cancellable_cancel(watch->asking);
  set_tray_host(*watch->rt, false);
}

}  // namespace

// The watch itself is never freed: a callback the bus has queued may still refer to it after the
// watch has ended.
void watch_tray_host(Runtime& rt) {
  if (rt.host_watch) return;
  rt.host_watch = new HostWatch{&rt};
  rt.host_watch->name_watch =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       on_watcher_appeared, on_watcher_vanished, rt.host_watch, nullptr);
}

void end_tray(Runtime& rt) {
  HostWatch* watch = rt.host_watch;
  if (!watch) return;
  g_clear_handle_id(&watch->name_watch, g_bus_unwatch_name);
  if (watch->bus && watch->watcher_signals)
    g_dbus_connection_signal_unsubscribe(watch->bus, std::exchange(watch->watcher_signals, 0));
  if (watch->asking) g_cancellable_cancel(watch->asking);
}

Result<std::string> create_tray(Runtime& rt, const TraySpec& spec) {
  if (!spec.rgba || spec.width <= 0 || spec.height <= 0) return Failure{"invalid tray icon"};
  TrayIcons icons;
  auto created = create_indicator(rt, spec, icons);
  if (!created.ok()) return Failure{created.error()};
  AppIndicator* indicator = created.value();
  if (!indicator) return Failure{"cannot create the tray icon"};

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* state_item = gtk_menu_item_new_with_label("");
  gtk_widget_set_sensitive(state_item, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), state_item);
  GtkWidget* middle_click = nullptr;
  for (const auto& [id, text] : spec.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate), new MenuEntry{&rt, spec.on_menu, id},
        [](gpointer d, GClosure*) { delete static_cast<MenuEntry*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (id == spec.middle_click) middle_click = item;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The library answers no activation of the icon itself (a left click opens the menu on every
  // host); the middle click, which hosts send as a secondary activation, does one entry's work.
  if (middle_click) app_indicator_set_secondary_activate_target(indicator, middle_click);
  auto& entry = trays()[spec.id] = TrayEntry{indicator, state_item, icons, {}};
  show_state(entry, spec.state, spec.tooltip);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  keep_source(g_timeout_add_full(G_PRIORITY_DEFAULT, kCheckIntervalMs, check_registration,
                                 new RegistrationCheck{indicator, item_path_for(spec.id)},
                                 end_check));
  watch_tray_host(rt);
  return spec.id;  // the indicator lives as long as the application
}

void set_tray_state(Runtime&, std::string_view id, const TrayState& state) {
  auto entry = trays().find(id);
  if (entry == trays().end() || entry->second.state == state) return;
  show_state(entry->second, state, state.title);
}

}  // namespace fw::linux_gtk
