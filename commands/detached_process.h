#pragma once
// Starting a helper program that the application neither waits for nor keeps.

#include <sys/types.h>

#include <string>
#include <vector>

#include "framework/result.h"

namespace commands {

// Starts `program` with `args` (no shell; the application's standard streams, environment and
// working directory) and returns its process id at once. A background thread collects its exit, so
// no finished process is left behind. Fails with the system's error text when it cannot start.
fw::Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace commands
