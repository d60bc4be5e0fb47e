#pragma once
// The process-wide flag that lets the desktop's termination requests through. The exit intent,
// which the commands set too, is framework/exit_intent.h.

#include <atomic>

namespace shell {

// False at start: true lets the desktop's termination requests (Ctrl+Q, the application menu's
// Quit) end the application. Set by the real quit (the tray's quit, a launch with --quit, a
// termination signal), never reset.
extern std::atomic<bool> ALLOW_NATIVE_EXIT;

}  // namespace shell
