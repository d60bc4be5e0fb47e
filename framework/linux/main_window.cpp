// The application's window: a GTK window holding the WebKit web view that shows the interface.
#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>

#include "framework/interface_reloads.h"
#include "framework/linux/documents.h"
#include "framework/linux/runtime.h"
#include "framework/zoom_levels.h"

namespace fw::linux_gtk {
namespace {

// The page learns it runs on a Mac (test builds only), before any of its own scripts.
constexpr const char* kReportMacPlatform =
    "Object.defineProperty(Navigator.prototype, 'platform', "
    "{ get() { return 'MacIntel'; }, configurable: true });";

std::string app_folder(const char* base, const config::Settings& s) {
  return std::string(base) + "/" + s.identity.identifier;
}

// WebKit's monitor of the system's memory wakes every 5 s for as long as the application runs and
// reads /proc/meminfo one byte per call: more than half of what the application costs while it
// waits hidden in the tray. All it does is ask the web process to drop caches when the system runs
// low; this page is small, and the web process keeps its own check of its footprint. WebKit reads
// the switch when the first context is made, so it is set around that alone: no program the
// application starts later inherits it. A switch the user set stays as it is.
WebKitWebContext* new_context_without_memory_monitor(WebKitWebsiteDataManager* data) {
  constexpr const char* kSwitch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  const bool set_here = g_getenv(kSwitch) == nullptr && g_setenv(kSwitch, "1", FALSE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  if (set_here) g_unsetenv(kSwitch);
  return context;
}

// Website data (local storage among it) persists in the user's data folder.
WebKitWebContext* create_context(Runtime& rt) {
  const config::Settings& s = rt.app->settings();
  std::string data_dir = app_folder(g_get_user_data_dir(), s);
  std::string cache_dir = app_folder(g_get_user_cache_dir(), s);
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  g_mkdir_with_parents(cache_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = new_context_without_memory_monitor(data);
  g_object_unref(data);
  register_documents(context, s.ui.scheme, s.ui.resource_prefix);
  return context;
}

WebKitSettings* create_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Polls and timers must keep their schedule while the window is hidden in the tray.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A dashboard of cards needs no GPU compositing; drawing without it starts sooner and keeps the
  // web process smaller.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* label = static_cast<std::string*>(user_data);
  Runtime& rt = runtime();
  WindowEvent event{WindowEvent::Kind::CloseRequested, *label};
  if (rt.handlers.window_event) rt.handlers.window_event(*rt.app, event);
  return event.prevent_close ? TRUE : FALSE;
}

// Ctrl+plus (or Ctrl+=, as browsers take it), Ctrl+minus and Ctrl+0: the page's zoom, kept with
// the window. False when the key is none of them.
bool zoom_by_key(GtkWindow* window, guint key) {
  WebKitWebView* view = nullptr;
  for (const WindowEntry& entry : runtime().windows)
    if (entry.window == window) view = entry.view;
  if (!view) return false;
  double level = webkit_web_view_get_zoom_level(view);
  switch (key) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      level = next_zoom_level(level, true);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      level = next_zoom_level(level, false);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      level = kDefaultZoom;
      break;
    default:
      return false;
  }
  webkit_web_view_set_zoom_level(view, level);
  remember_zoom(window, level);
  return true;
}

// The two application-menu shortcuts, Ctrl+W closes the window and Ctrl+Q asks to terminate, and
// the zoom keys where the settings allow them (a plus typed with Shift among them).
gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer zoom_keys) {
  const GdkModifierType mods =
      GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(event->keyval);
  if (zoom_keys && (mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) &&
      zoom_by_key(GTK_WINDOW(widget), key))
    return TRUE;
  if (mods != GDK_CONTROL_MASK) return FALSE;
  if (key == GDK_KEY_w) {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
  }
  if (key == GDK_KEY_q) {
    Runtime& rt = runtime();
    if (rt.app->should_terminate()) end_loop(rt, 0);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return GTK_WIDGET(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  const config::Settings& s = runtime().app->settings();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProgramName);
  int major = 0, minor = 0, micro = 0;
  sscanf(s.identity.version.c_str(), "%d.%d.%d", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

// A WebDriver session ends by closing the view: that ends the application for real.
void on_view_close(WebKitWebView*, gpointer) {
  end_loop(runtime(), 0);
}

bool is_interface_uri(const config::Settings& s, std::string_view uri) {
  if (uri.starts_with(s.ui.scheme + "://localhost/")) return true;
  if (s.ui.use_dev_server && uri.starts_with(s.ui.dev_url)) return true;
  return uri == "about:blank" || uri == "about:srcdoc";
}

// The window shows the application's interface and nothing else: no frame of it may load a page
// from elsewhere (such a page would share the bridge). A link the user follows to the web opens
// in the user's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (is_interface_uri(runtime().app->settings(), target)) return FALSE;
  bool web_link = target.starts_with("https://") || target.starts_with("http://");
  if (web_link && webkit_navigation_action_is_user_gesture(action))
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The interface's way back when its web process ends: a reload at once (a new web process), and
// after too many, a plain message in the window with a button to reload. The tray and the window
// itself belong to this process and keep working all along. A web process that stops answering is
// ended, and comes back the same way.
struct InterfaceRecovery {
  WebKitWebView* view;
  GtkStack* stack;  // "interface": the web view; "ended": the message
  InterfaceReloads reloads;
  GtkWidget* reload_button = nullptr;  // on the message, once made
  guint unresponsive_timer = 0;        // running while the web process does not answer
};

// WebKit calls the web process unresponsive once input or a change of the window's state has gone
// unanswered for about 3 s; it never ends such a process itself, and the window would stay frozen
// for good. A page that still has not answered after this much longer is ended.
constexpr guint kUnresponsiveGraceSeconds = 10;

void show_interface(InterfaceRecovery& recovery) {
  gtk_stack_set_visible_child_name(recovery.stack, "interface");
  webkit_web_view_reload(recovery.view);
}

void on_reload_clicked(GtkButton*, gpointer user_data) {
  auto* recovery = static_cast<InterfaceRecovery*>(user_data);
  recovery->reloads.reset();
  show_interface(*recovery);
  gtk_widget_grab_focus(GTK_WIDGET(recovery->view));  // the keyboard goes on in the page
}

// A screen reader names the button and reads the message with it: the message describes it.
void describe_by(GtkWidget* widget, GtkWidget* description) {
  AtkObject* described = gtk_widget_get_accessible(widget);
  AtkObject* describing = gtk_widget_get_accessible(description);
  atk_object_add_relationship(described, ATK_RELATION_DESCRIBED_BY, describing);
  atk_object_add_relationship(describing, ATK_RELATION_DESCRIPTION_FOR, described);
}

GtkWidget* interface_ended_message(InterfaceRecovery* recovery) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* message = gtk_label_new(kInterfaceEndedText);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
  GtkWidget* button = gtk_button_new_with_label(kReloadInterfaceText);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(on_reload_clicked), recovery);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  describe_by(button, message);
  recovery->reload_button = button;
  gtk_widget_show_all(box);
  return box;
}

// The message is made the first time it is needed: laid out in the stack from the start, its text
// alone made the console load a CJK font, some 2.5 MB of memory, for a page that is rarely seen.
void show_interface_ended(InterfaceRecovery& recovery) {
  if (!gtk_stack_get_child_by_name(recovery.stack, "ended"))
    gtk_stack_add_named(recovery.stack, interface_ended_message(&recovery), "ended");
  gtk_stack_set_visible_child_name(recovery.stack, "ended");
  // The web view that had the focus is gone from sight: Enter or Space reloads at once.
  gtk_widget_grab_focus(recovery.reload_button);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                               gpointer user_data) {
  auto* recovery = static_cast<InterfaceRecovery*>(user_data);
  if (recovery->reloads.may_reload(InterfaceReloads::Clock::now()))
    show_interface(*recovery);
  else
    show_interface_ended(*recovery);
}

gboolean end_unresponsive_web_process(gpointer user_data) {
  auto* recovery = static_cast<InterfaceRecovery*>(user_data);
  recovery->unresponsive_timer = 0;
  if (webkit_web_view_get_is_web_process_responsive(recovery->view)) return G_SOURCE_REMOVE;
  g_warning("The interface has not answered for %u s: its web process is ended",
            kUnresponsiveGraceSeconds);
  webkit_web_view_terminate_web_process(recovery->view);  // "web-process-terminated" follows
  return G_SOURCE_REMOVE;
}

void stop_unresponsive_timer(InterfaceRecovery& recovery) {
  if (recovery.unresponsive_timer) g_source_remove(recovery.unresponsive_timer);
  recovery.unresponsive_timer = 0;
}

void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer user_data) {
  auto* recovery = static_cast<InterfaceRecovery*>(user_data);
  if (webkit_web_view_get_is_web_process_responsive(view))
    stop_unresponsive_timer(*recovery);
  else if (!recovery->unresponsive_timer)
    recovery->unresponsive_timer =
        g_timeout_add_seconds(kUnresponsiveGraceSeconds, end_unresponsive_web_process, recovery);
}

// The window's content: the web view, and the message shown in its place once reloading stopped.
GtkWidget* recovering_content(WebKitWebView* view) {
  auto* stack = GTK_STACK(gtk_stack_new());
  auto* recovery = new InterfaceRecovery{view, stack, {}};
  g_object_set_data_full(G_OBJECT(stack), "bwc-interface-recovery", recovery, [](gpointer data) {
    auto* recovery = static_cast<InterfaceRecovery*>(data);
    stop_unresponsive_timer(*recovery);
    delete recovery;
  });
  gtk_stack_add_named(stack, GTK_WIDGET(view), "interface");
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed),
                   recovery);
  return GTK_WIDGET(stack);
}

// GNOME's accessibility switch for high contrast, where its settings are installed; none otherwise.
GSettings* desktop_accessibility_settings() {
  static GSettings* settings = []() -> GSettings* {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.interface", TRUE)
               : nullptr;
    if (!schema) return nullptr;
    GSettings* found = g_settings_schema_has_key(schema, "high-contrast")
                           ? g_settings_new_full(schema, nullptr, nullptr)
                           : nullptr;
    g_settings_schema_unref(schema);
    return found;
  }();
  return settings;
}

// WebKitGTK does not derive the page's prefers-contrast from the desktop's high-contrast theme nor
// from GNOME's accessibility switch, so the console tells the page: a root attribute set before the
// page's first script, and updated, with an event, whenever either changes.
bool desktop_wants_more_contrast() {
  if (GSettings* a11y = desktop_accessibility_settings())
    if (g_settings_get_boolean(a11y, "high-contrast")) return true;
  gchar* theme = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const char* forced = g_getenv("GTK_THEME");  // overrides the setting where it is set
  const char* name = forced && *forced ? forced : theme;
  bool more = name && strstr(name, "HighContrast");
  g_free(theme);
  return more;
}

std::string system_contrast_script() {
  return std::string("document.documentElement.dataset.systemContrast = '") +
         (desktop_wants_more_contrast() ? "more" : "no-preference") +
         "'; window.dispatchEvent(new Event('bwc-system-contrast'));";
}

WebKitUserScript* g_contrast_script = nullptr;

void install_contrast_script(WebKitUserContentManager* content) {
  if (g_contrast_script) {
    webkit_user_content_manager_remove_script(content, g_contrast_script);
    webkit_user_script_unref(g_contrast_script);
  }
  g_contrast_script =
      webkit_user_script_new(system_contrast_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, g_contrast_script);
}

void tell_page_the_contrast(WebKitWebView* view) {
  install_contrast_script(webkit_web_view_get_user_content_manager(view));
  webkit_web_view_evaluate_javascript(view, system_contrast_script().c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void on_desktop_theme_changed(GtkSettings*, GParamSpec*, gpointer view) {
  tell_page_the_contrast(WEBKIT_WEB_VIEW(view));
}

void on_accessibility_setting_changed(GSettings*, gchar*, gpointer view) {
  tell_page_the_contrast(WEBKIT_WEB_VIEW(view));
}

std::string start_uri(const config::Settings& s) {
  if (s.ui.use_dev_server) return s.ui.dev_url;
  return s.ui.scheme + "://localhost/" + s.main_window.start_page;
}

}  // namespace

void create_window(Runtime& rt, const config::WindowSettings& ws) {
  const config::Settings& s = rt.app->settings();
  WebKitWebContext* context = create_context(rt);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (s.test.report_mac_platform) {
    WebKitUserScript* script =
        webkit_user_script_new(kReportMacPlatform, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  install_contrast_script(content);
  WebKitSettings* settings = create_web_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", rt.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  connect_bridge(rt, view, ws.label);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (GtkSettings* desktop = gtk_settings_get_default())
    g_signal_connect_object(desktop, "notify::gtk-theme-name", G_CALLBACK(on_desktop_theme_changed),
                            view, GConnectFlags(0));
  if (GSettings* a11y = desktop_accessibility_settings())
    g_signal_connect_object(a11y, "changed::high-contrast",
                            G_CALLBACK(on_accessibility_setting_changed), view, GConnectFlags(0));
  if (rt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  }

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, ws.title.c_str());
  place_new_window(window, s, ws);
  GdkGeometry hints{};
  hints.min_width = ws.min_width;
  hints.min_height = ws.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, ws.resizable);
  gtk_window_set_decorated(window, ws.decorations);
  gtk_window_set_deletable(window, ws.closable);
  gtk_window_set_focus_on_map(window, ws.focused);
  GtkWidget* window_content = recovering_content(view);
  gtk_container_add(GTK_CONTAINER(window), window_content);
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(on_delete), new std::string(ws.label),
      [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); }, GConnectFlags(0));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key),
                   GINT_TO_POINTER(ws.zoom_hotkeys ? 1 : 0));
  rt.windows.push_back({ws.label, window, view});

  if (ws.zoom_hotkeys) webkit_web_view_set_zoom_level(view, remembered_zoom(window));
  webkit_web_view_load_uri(view, start_uri(s).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(window_content);
  gtk_stack_set_visible_child_name(GTK_STACK(window_content), "interface");
  if (ws.visible) gtk_widget_show(GTK_WIDGET(window));
}

// GTK 3 has one dark preference per application; with one window it is the window's theme.
bool set_window_theme(const WindowEntry&, const std::optional<std::string>& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  static const gboolean system_prefers_dark = [settings] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }();
  gboolean dark = system_prefers_dark;
  if (theme) {
    if (*theme != "light" && *theme != "dark") return false;
    dark = *theme == "dark";
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return true;
}

}  // namespace fw::linux_gtk
