#pragma once
// The GTK side of the framework: what the window, bridge and tray units share.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/single_instance.h"

namespace fw::linux_gtk {

struct WindowEntry {
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
};

struct HostWatch;

struct Runtime {
  App* app = nullptr;
  Builder::Registrations handlers;
  RunEventHandler on_run_event;
  std::vector<WindowEntry> windows;
  single_instance::Instance instance;
  std::string executable;           // as it was at start, before an update could replace the bundle
  bool tray_host = false;           // a StatusNotifierItem host is on the session bus (tray.cpp)
  bool tray_host_known = false;     // `tray_host` has been answered by the bus at least once
  HostWatch* host_watch = nullptr;  // what keeps `tray_host` up to date (tray.cpp)
  // The event loop's sources that outlive the call that added them: the set-up step, the signal
  // watches, delayed tasks, process-end watches. Each leaves when it ends; the application's end
  // removes those still here (end_sources).
  std::set<guint> sources;
  bool automation = false;
  bool loop_running = false;
  int exit_code = 0;
};

Runtime& runtime();

const WindowEntry* find_window(std::string_view label);

// Creates a window with its web view from the settings and starts loading the interface.
void create_window(Runtime& rt, const config::WindowSettings& settings);

// A new window gets the size, place and maximized state it was last put away with (within the
// work area), and keeps them each time it is hidden (window_geometry.cpp).
void place_new_window(GtkWindow* window, const config::Settings& s,
                      const config::WindowSettings& ws);
// Keeps the window's geometry now: the application ends.
void keep_window_geometry(GtkWindow* window);
// The zoom level its page was last left at (100 % when none was kept), and a new one to keep.
double remembered_zoom(GtkWindow* window);
void remember_zoom(GtkWindow* window, double level);

// Keeps an event loop source in rt.sources until it ends; returns it. On the main thread only, as
// the set is the main thread's.
guint keep_source(guint source);

// For a kept source's callback: its source ends now (the answer to return, G_SOURCE_REMOVE).
gboolean source_ended();

// Ends the event loop with `code` without asking the run-event handler.
void end_loop(Runtime& rt, int code);

// Gives the top frame of the window `label` its way to the command bridge:
// window.webkit.messageHandlers.bwc.postMessage(text), which posts to kBridgePath on the
// interface's scheme, with a new pass for every load of the page. Before the view's first load.
void connect_bridge(Runtime& rt, WebKitWebView* view, const std::string& label);

// Where on the interface's scheme the page's calls arrive, and what answers them.
inline constexpr std::string_view kBridgePath = "/.bridge";
void answer_bridge_call(WebKitURISchemeRequest* request);

Result<std::string> create_tray(Runtime& rt, const TraySpec& spec);
void set_tray_state(Runtime& rt, std::string_view id, const TrayState& state);

// Shows a desktop notification through the session bus's notification service (notifications.cpp).
void notify(Runtime& rt, const Notification& notification);

// The save dialog of framework/save_dialog.h (save_dialog.cpp).
std::optional<std::string> show_save_dialog(SaveDialogRequest request, SaveDialogAnswer on_answer);

// The toolkit's libraries as they run, and the user's folders of the window and its web view
// (platform_facts.cpp).
std::vector<std::pair<std::string, std::string>> toolkit_versions();
std::vector<std::pair<std::string, std::string>> user_folders(const config::Settings& s);

// Keeps `rt.tray_host` up to date with the session bus: whether a tray host shows icons now.
// Watched once, however many trays are created.
void watch_tray_host(Runtime& rt);

// The application ends: the watch on the tray host stops.
void end_tray(Runtime& rt);

// The name the application reports to a WebDriver session (its browser name).
inline constexpr const char* kProgramName = "brindlewood-console";

// Whether the desktop's icon theme has an icon of this name (an installed application's icons).
bool theme_has_icon(const std::string& name);

// Every window's icon: the theme's icon of this name, otherwise the one compiled in.
void set_application_icon(const std::string& name);

bool set_window_theme(const WindowEntry& entry, const std::optional<std::string>& theme);
bool announce_in_window(const WindowEntry& entry, const std::string& text, bool assertive);

}  // namespace fw::linux_gtk
