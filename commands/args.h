#pragma once
// Decoding of a command's named arguments, before the command's body runs. Failures carry the
// bridge's argument error text: "invalid args `<key>` for command `<command>`: <reason>".

#include <optional>
#include <string>
#include <string_view>

#include "framework/call.h"
#include "framework/result.h"

namespace commands {

// A key that must be present and hold a string.
fw::Result<std::string> required_string(const fw::Json& args, std::string_view command,
                                        std::string_view key);

// A key that may be absent, null or a string; absent and null give no value.
fw::Result<std::optional<std::string>> optional_string(const fw::Json& args,
                                                       std::string_view command,
                                                       std::string_view key);

}  // namespace commands
