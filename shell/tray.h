#pragma once
// The tray icon and its menu: the way back to the window and the one way to really quit.

#include <string>

#include "framework/app.h"
#include "framework/result.h"

namespace shell {

// Builds the tray "main-tray" with its menu ("about" 关于, "open" 打开控制面板, "quit" 退出) and
// registers the menu handler. A failure is the framework's message, for the set-up step to report.
fw::Result<std::string> create_tray(fw::App& app);

// The tray menu's handler: "open" shows the main window, "about" shows it with its About view
// (the page's window event "bwc-show-about"), "quit" ends the application.
void on_tray_menu(fw::App& app, const std::string& id);

}  // namespace shell
