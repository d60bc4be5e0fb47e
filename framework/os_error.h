#pragma once
// Failed system operations are reported as the operating system renders them.

#include <string>
#include <system_error>

namespace fw {

// "No such file or directory (os error 2)"
inline std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace fw
