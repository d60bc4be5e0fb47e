#include "framework/system_info.h"

#include <sys/utsname.h>

#include <fstream>

namespace fw {
namespace {

// PRETTY_NAME of os-release(5): /etc/os-release, else /usr/lib/os-release.
std::string os_pretty_name() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "unknown";
}

}  // namespace

SystemInfo system_info() {
  SystemInfo info{os_pretty_name(), "unknown"};
  struct utsname name = {};
  if (uname(&name) == 0)
    info.kernel = std::string(name.sysname) + " " + name.release + " " + name.machine;
  return info;
}

}  // namespace fw
