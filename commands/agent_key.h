#pragma once
// The key of the Agent's local service. The manager writes it at every start into
// "<home>/.brindlewood-console/service-key", readable by the user alone; the command `agent_key`
// hands it to the application's own page, which sends it with every request to the service.

#include <filesystem>
#include <string>

#include "framework/result.h"

namespace commands {

// "service-key" in the Agent's folder (config/agent_folder.h).
std::filesystem::path agent_key_path();

// The 64 lower-case hex characters of the key. Refused: a symbolic link, anything but a regular
// file, a file of another user, a mode wider than 0600 (a group- or world-readable file among
// them), content that is not a key.
fw::Result<std::string> read_agent_key(const std::filesystem::path& file);

}  // namespace commands
