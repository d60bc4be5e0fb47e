/*
 * Answers a request for the version from the command line, wherever the option stands after the
 * program name.
 */
#include "services/process/version_option.h"

#include <cstdio>
#include <string_view>

namespace services {

bool print_version_if_asked(int argc, char** argv, const config::Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("%s %s\n", settings.identity.product_name.c_str(),
                  settings.identity.version.c_str());
      // Pushes the text out before the caller ends.
      std::fflush(stdout);
      return true;
    }
  }
  return false;
}

}  // namespace services
