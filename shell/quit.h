#pragma once
// Hide instead of quit: the application lives on in the tray until its quit entry (or an update
// restart) ends it for real. Every handler here runs on the main thread. Window and activation
// policy requests that fail are ignored; the next step still runs.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace shell {

inline constexpr std::string_view kMainWindow = "main";

// Regular policy (task-bar entry back), then the main window shown, unminimized and focused.
void show_main_window(fw::App& app);

// Sets ExitIntent and ALLOW_NATIVE_EXIT, then asks the framework to exit with status 0.
void real_quit(fw::App& app);

// Exit request: goes through when ExitIntent is set, otherwise becomes hiding.
// Exit (the event loop has ended): stops the manager.
void on_run_event(fw::App& app, fw::RunEvent& event);

// A close request hides the window instead.
void on_window_event(fw::App& app, fw::WindowEvent& event);

// The desktop's termination request (Ctrl+Q, the application menu's Quit): true ends the
// application, false cancels it after hiding the application.
bool application_should_terminate(fw::App& app);

// Runs on a worker: only posts "show the main window" to the main thread.
void on_second_launch(fw::App& app, std::vector<std::string> args, std::string cwd);

// SIGTERM, SIGINT, SIGHUP: the session or the user ends the application for real, as the tray's
// quit does. The manager is stopped first; the process then ends with status 0.
void on_termination_signal(fw::App& app);

}  // namespace shell
