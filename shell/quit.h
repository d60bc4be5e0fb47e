#pragma once
// Hide instead of quit: the application lives on in the tray until its quit entry (or an update
// restart) ends it for real. Every handler here runs on the main thread. Window and activation
// policy requests that fail are ignored; the next step still runs.
//
// Hiding needs a tray to come back from. While no tray host shows the icon (GNOME without its
// AppIndicator extension, for one), the window is minimized instead: it stays in the task
// switcher and the dock, where the user can find it again.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace shell {

inline constexpr std::string_view kMainWindow = "main";

// Managed state: told each time show_main_window has shown the window (the console's watch looks
// again at once).
struct MainWindowShown {
  std::function<void()> hook;
};

// Regular policy (task-bar entry back), then the main window shown, unminimized and focused; with
// the launcher's activation, when a launch brought one.
void show_main_window(fw::App& app, const fw::Activation& activation = {});

// Sets ExitIntent and ALLOW_NATIVE_EXIT, then asks the framework to exit with status 0.
void real_quit(fw::App& app);

// Exit request: goes through when ExitIntent is set, otherwise becomes hiding.
// Exit (the event loop has ended): stops the manager.
void on_run_event(fw::App& app, fw::RunEvent& event);

// A close request hides the window instead (minimizes it while no tray host is there).
void on_window_event(fw::App& app, fw::WindowEvent& event);

// The desktop's termination request (Ctrl+Q, the application menu's Quit): true ends the
// application, false cancels it after hiding the application (minimizing its window while no tray
// host is there).
bool application_should_terminate(fw::App& app);

// Runs on a worker: only posts to the main thread. A launch with --quit ends the application as
// the tray's quit does. Any other shows the main window with the launcher's activation, unless a
// newer version is installed under the running one: that launch is the new version's, and the
// running one makes way for it: it ends as the tray's quit does (the manager is stopped on the way
// out) and starts the executable again from the path it was started with, where the package
// upgrade has put the installed version (fw::restart_for_real).
void on_second_launch(fw::App& app, std::vector<std::string> args, std::string cwd,
                      fw::Activation activation);

// SIGTERM, SIGINT, SIGHUP: the session or the user ends the application for real, as the tray's
// quit does. The manager is stopped first; the process then ends with status 0.
void on_termination_signal(fw::App& app);

}  // namespace shell
