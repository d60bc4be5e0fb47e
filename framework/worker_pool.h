#pragma once
// A bounded pool of threads for blocking work (waiting for a child process, network transfers).

#include <functional>

namespace fw {

// Runs `task` on a pool thread. Threads start on demand, at most 16; further tasks wait in order.
void run_blocking(std::function<void()> task);

}  // namespace fw
