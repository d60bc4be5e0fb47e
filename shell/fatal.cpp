#include "shell/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

void fatal_error(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write, so the text is not interleaved with other threads' output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

}  // namespace shell
