#pragma once
// The operating system as a support request names it (framework/linux/system_info.cpp).

#include <string>

namespace fw {

struct SystemInfo {
  std::string os;      // the distribution's own name, e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string kernel;  // e.g. "Linux 6.1.0-28-amd64 x86_64"
};

SystemInfo system_info();

}  // namespace fw
