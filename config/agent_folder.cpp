#include "config/agent_folder.h"

#include <cstdlib>

namespace config {

std::filesystem::path agent_folder() {
  std::filesystem::path home = ".";
  if (const char* value = std::getenv("HOME"))
    home = value;
  else if (const char* profile = std::getenv("USERPROFILE"))
    home = profile;
  return home / ".brindlewood-console";
}

}  // namespace config
