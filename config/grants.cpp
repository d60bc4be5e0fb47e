/*
 * Answers two yes-or-no questions for the bridge: whether a platform call "service:operation" may
 * run, and whether a plain shell command may. The first is a deny-by-default lookup in tables
 * compiled into the executable; the second admits any command name from local content, except five
 * that also need the main window. dispatch_call asks one or the other, depending on whether the
 * name holds a colon, and passes in the window label and the result of its own origin check.
 * Nothing here keeps state between calls, so their order does not matter.
 */
#include "config/grants.h"

#include <span>

namespace config {
namespace {

// Every grant has the same scope: the window labelled "main", showing the embedded interface.
constexpr std::string_view kGrantedWindow = "main";

// Both members are views that own nothing, so what they point to must live as long as the program;
// string literals and the namespace-level arrays below do.
struct ServiceGrants {
  std::string_view service;
  std::span<const std::string_view> operations;
};

// 101 operations. Not granted, on purpose: the window service's changing operations other than the
// theme (create, close, destroy, show, hide, move, resize, focus, ...), the process service's exit,
// web view creation and zoom, the application service's show, hide and exit, and every operation
// of any other service.
constexpr std::string_view kAppOperations[] = {"version",           "name",
                                               "identifier",        "bundle_type",
                                               "framework_version", "register_listener",
                                               "remove_listener",   "supports_multiple_windows"};
// Each string is the part of a call name after the colon: "emit_to" grants "event:emit_to" and
// nothing else. Matching is exact, including case, and there are no wildcards.
constexpr std::string_view kEventOperations[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kImageOperations[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenuOperations[] = {"new",
                                                "append",
                                                "prepend",
                                                "insert",
                                                "remove",
                                                "remove_at",
                                                "items",
                                                "get",
                                                "popup",
                                                "create_default",
                                                "set_as_app_menu",
                                                "set_as_window_menu",
                                                "set_as_windows_menu",
                                                "set_as_help_menu",
                                                "text",
                                                "set_text",
                                                "is_enabled",
                                                "set_enabled",
                                                "set_accelerator",
                                                "is_checked",
                                                "set_checked",
                                                "set_icon"};
constexpr std::string_view kPathOperations[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};
// Listing an operation only permits it. dispatch_call must still find it among the registered
// services, and otherwise answers that the operation is not available.
constexpr std::string_view kResourcesOperations[] = {"close"};
constexpr std::string_view kTrayOperations[] = {"new",
                                                "get_by_id",
                                                "remove_by_id",
                                                "set_icon",
                                                "set_menu",
                                                "set_tooltip",
                                                "set_title",
                                                "set_visible",
                                                "set_temp_dir_path",
                                                "set_icon_as_template",
                                                "set_show_menu_on_left_click",
                                                "set_menu_on_left_click"};
constexpr std::string_view kWebviewOperations[] = {"list", "position", "size", "toggle_devtools"};
constexpr std::string_view kWindowOperations[] = {"list",
                                                  "scale_factor",
                                                  "inner_position",
                                                  "outer_position",
                                                  "inner_size",
                                                  "outer_size",
                                                  "is_fullscreen",
                                                  "is_minimized",
                                                  "is_maximized",
                                                  "is_focused",
                                                  "is_decorated",
                                                  "is_resizable",
                                                  "is_maximizable",
                                                  "is_minimizable",
                                                  "is_closable",
                                                  "is_visible",
                                                  "is_enabled",
                                                  "is_always_on_top",
                                                  "title",
                                                  "theme",
                                                  "current_monitor",
                                                  "primary_monitor",
                                                  "monitor_from_point",
                                                  "available_monitors",
                                                  "cursor_position",
                                                  "activity_name",
                                                  "scene_identifier",
                                                  "internal_toggle_maximize",
                                                  "set_theme"};
// "is_enabled" is also listed for menus, windows and notifications. Those grants are separate,
// since an operation is searched for only under its own service.
constexpr std::string_view kAutostartOperations[] = {"enable", "disable", "is_enabled"};
constexpr std::string_view kNotificationsOperations[] = {"enable", "disable", "is_enabled"};
constexpr std::string_view kProcessOperations[] = {"restart"};
constexpr std::string_view kUpdaterOperations[] = {"check", "download", "install",
                                                   "download_and_install"};
// Ties each array to the service name before the colon; an array without a row here grants
// nothing. A span takes its length from its array, so the lookup and the count both follow when an
// operation is added.
constexpr ServiceGrants kGrants[] = {
    {"app", kAppOperations},
    {"event", kEventOperations},
    {"image", kImageOperations},
    {"menu", kMenuOperations},
    {"path", kPathOperations},
    {"resources", kResourcesOperations},
    {"tray", kTrayOperations},
    {"webview", kWebviewOperations},
    {"window", kWindowOperations},
    {"autostart", kAutostartOperations},
    {"process", kProcessOperations},
    {"updater", kUpdaterOperations},
    {"notifications", kNotificationsOperations},
};

// Looks for the two halves of the name in kGrants. "path:join" gives "path" and "join" and is
// found; "process:exit" finds the service but no such operation, and is refused.
bool in_grant_list(std::string_view call_name) {
  auto colon = call_name.find(':');
  if (colon == std::string_view::npos) return false;
  // Only the first colon separates: "menu:get:x" gives the operation "get:x", which no list
  // contains. An empty half, as in ":get" or "menu:", matches nothing either, because no entry is
  // empty.
  std::string_view service = call_name.substr(0, colon), operation = call_name.substr(colon + 1);
  for (const ServiceGrants& grants : kGrants) {
    // A matching row that lacks the operation does not end the search, so a service spread over
    // two rows would still work.
    if (grants.service != service) continue;
    for (std::string_view granted : grants.operations)
      if (granted == operation) return true;
  }
  // Falling through means refusal: a name missing from the tables or misspelt there is denied.
  return false;
}

// The Agent's key, the control of its manager, and the saves that write the user's logs and
// settings or any text into a file belong to the main window's own page.
bool is_main_window_command(std::string_view command) {
  // A command left out of this list is open to any window with local content, so a new one that
  // must stay with the main window has to be added here.
  return command == "agent_key" || command == "manager_state" || command == "restart_manager" ||
         command == "save_diagnostics" || command == "save_text_file";
}

}  // namespace

// Adds up the lengths of the lists without looking for duplicates: a name entered twice would
// count twice while granting nothing more.
std::size_t granted_operation_count() {
  std::size_t count = 0;
  for (const ServiceGrants& grants : kGrants) count += grants.operations.size();
  return count;
}

// An unknown command name is allowed here too: the answer is about permission, not existence.
// dispatch_call reports "not found" once the command handler has declined the name.
bool is_command_allowed(std::string_view command, std::string_view window_label,
                        bool local_content) {
  // Comes before any look at the name or label, so a page from elsewhere is refused even in the
  // window labelled "main".
  if (!local_content) return false;
  // From a window labelled "about", "agent_key" is refused while a command outside the list
  // passes; from "main" both pass.
  return !is_main_window_command(command) || window_label == kGrantedWindow;
}

bool is_granted(std::string_view call_name, std::string_view window_label, bool local_content) {
  // The two cheap tests come first, so the tables are searched only for a local page in the main
  // window.
  return local_content && window_label == kGrantedWindow && in_grant_list(call_name);
}

}  // namespace config
