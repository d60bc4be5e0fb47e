#pragma once
// Where the Agent manager keeps its data, "<home>/.brindlewood-console", and whether that folder
// can be trusted. The console starts the manager there, passes the folder to it in BWC_HOME and
// reads the manager's service key from there: one definition for both sides.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// The user's home: HOME, else USERPROFILE, else the account's home in the password database, else
// the working directory; a value that is empty or not valid UTF-8 is passed over (the manager could
// not name that folder). Always absolute.
std::filesystem::path home_folder();

// home_folder() / ".brindlewood-console".
std::filesystem::path agent_folder();

// Why `folder` must not be used, as the console shows it after "Agent 数据目录不安全：", or none
// when it is safe or does not exist yet. Refused, as a secure shell's strict modes refuse ~/.ssh:
// a symbolic link, anything but a folder, a folder owned by another account, or one that the
// group or others may write to; its logs/ and extensions/, where they exist, must not be links,
// another account's or writable by others.
std::optional<std::string> agent_folder_problem(const std::filesystem::path& folder);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace config
