#pragma once
// Whether the application means to end for real. It hides instead of quitting until something
// sets the intent: the tray's quit, a launch with --quit, a termination signal, the updater's
// restart hand-off, a restart into a version installed under the running one. The run-event
// handler reads it when the framework asks whether an exit request may go through.

#include <atomic>

namespace fw {

class App;

// Managed state, false at start: true lets the next exit request of the framework go through.
struct ExitIntent {
  std::atomic<bool> value{false};
};

// Sets the managed ExitIntent (when there is one), so that the exit that follows is not turned
// into hiding.
void intend_exit(App& app);

// Sets the intent, then ends the application like exit(0) and starts the executable again.
void restart_for_real(App& app);

}  // namespace fw
