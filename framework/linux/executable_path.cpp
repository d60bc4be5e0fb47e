/*
 * Reads the kernel's link to the running program and returns failures as text with the error
 * number.
 */
#include "framework/executable_path.h"

#include <string>
#include <system_error>

namespace fw {

Result<std::filesystem::path> running_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Failure{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
  return path;
}

}  // namespace fw
