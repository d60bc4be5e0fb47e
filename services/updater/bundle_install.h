#pragma once
// Replaces the installed application bundle with the one in a verified update archive (a gzip
// compressed tar holding one bundle folder).

#include <cstdint>
#include <filesystem>

#include "services/updater/status.h"

namespace updater {

struct ExtractLimits {
  std::uint64_t max_total_bytes;
  std::uint64_t max_entries;
};

// Extracts the archive behind `archive_fd` into a folder beside `bundle`, checks that the new
// bundle holds `executable_in_bundle` (a path relative to the bundle), and swaps it in. On any
// failure the installed bundle is left exactly as it was and nothing is left beside it.
Status install_bundle(int archive_fd, const std::filesystem::path& bundle,
                      const std::filesystem::path& executable_in_bundle,
                      const ExtractLimits& limits);

}  // namespace updater
