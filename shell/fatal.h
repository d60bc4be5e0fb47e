#pragma once
// Start-up failures that end the process: the text goes to standard error, nothing else is shown.

#include <string_view>

namespace shell {

// Writes `text` and a line break to standard error and ends the process with status 1, as the
// framework's own start-up failures do.
[[noreturn]] void fatal_error(std::string_view text);

}  // namespace shell
