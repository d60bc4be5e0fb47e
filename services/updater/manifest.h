#pragma once
// The release manifest that the update server publishes.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/updater/status.h"

namespace updater {

struct Manifest {
  std::string version;  // as written, possibly with a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the update archive for this build's platform
  std::string signature;  // base64 of the archive's minisign signature file
  nlohmann::json raw;     // the manifest as received
};

// Reads `version`, `notes`, `pub_date`, and the `url` and `signature` either from
// `platforms[target]` or, without `platforms`, from the top level.
Result<Manifest> parse_manifest(std::string_view text, std::string_view target);

}  // namespace updater
