#include "shell/flags.h"

namespace shell {

std::atomic<bool> ALLOW_NATIVE_EXIT{false};

}  // namespace shell
