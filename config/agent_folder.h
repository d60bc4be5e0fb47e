#pragma once
// Where the Agent manager keeps its data: "<home>/.brindlewood-console", the home being HOME,
// else USERPROFILE, else the working directory, each taken as it stands. The console starts the
// manager there and reads the manager's service key from there: one definition for both.

#include <filesystem>

namespace config {

std::filesystem::path agent_folder();

}  // namespace config
