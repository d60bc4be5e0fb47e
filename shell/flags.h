#pragma once
// The two flags that decide between hiding and really ending the application.

#include <atomic>

namespace shell {

// Managed state, false at start: true lets the next exit request of the framework go through.
// Written by the tray's quit and by the updater's restart hand-off; read by the run-event handler.
struct ExitIntent {
  std::atomic<bool> value{false};
};

// Process-wide, false at start: true lets the desktop's termination requests (Ctrl+Q, the
// application menu's Quit) end the application. Set only by the tray's quit, never reset.
extern std::atomic<bool> ALLOW_NATIVE_EXIT;

}  // namespace shell
