#pragma once

namespace shell {

// Starts the application; does not return while it runs.
[[noreturn]] void run(int argc, char** argv);

}  // namespace shell
