#pragma once
// The path of the running executable, as the system reports it (framework/linux/
// executable_path.cpp).

#include <filesystem>

#include "framework/result.h"

namespace fw {

// Fails with the system's error text.
Result<std::filesystem::path> running_executable_path();

}  // namespace fw
