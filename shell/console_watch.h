#pragma once
// The console's watch over what lies beneath its window, for the tray, the desktop's
// notifications and the supervision of a manager that hangs rather than ends.
//
// While the window is shown, or notifications could be due (switched on, the window not
// focused), the console asks its manager for a cheap health answer (GET /api/health): every 5 s
// while shown, every 10 s while hidden; hidden with notifications off it asks nothing and wakes up
// for nothing. A manager that has not answered for 20 s is treated as ended: killed, restarted
// under the usual backoff, and "Agent 管理器无响应" shown as its cause.

#include <string>

#include "framework/app.h"

namespace shell {

// Set-up, after the manager's first start and the tray: the checks begin.
void start_console_watch(fw::App& app);

// The main window was shown: checks resume if they had paused.
void wake_console_watch(fw::App& app);

// The user switched notifications on or off (the "notifications" service).
void on_notifications_switched(fw::App& app, bool enabled);

// The bundle's version stamp changed: an upgrade may be waiting for a relaunch.
void on_installed_change(fw::App& app);

}  // namespace shell
