#pragma once
// The privacy permission commands: read the five permissions, start the system's request for one,
// and open the matching System Settings pane.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/call.h"
#include "framework/result.h"

namespace commands {

// Status words from the probes' raw answers; any unknown value has a defined word.
std::string_view trust_status(std::int32_t probe_result);          // accessibility, screen
std::string_view media_status(std::int32_t authorization_status);  // camera, microphone
std::string_view input_status(std::int32_t hid_access);            // input monitoring

// `supported` true and the five status words, queried afresh.
fw::Json check_native();

// Starts the request for one permission kind; the answer is {"requested": target}.
fw::Result<fw::Json> request_native(const std::string& target);

// The System Settings pane of a settings target, or none.
std::optional<std::string_view> settings_pane(std::string_view target);
// The URL that opens `pane`: the security preferences URL followed directly by the pane name.
std::string settings_pane_url(std::string_view pane);

inline constexpr std::string_view kOpener = "/usr/bin/open";

// Opens the pane through `opener` (the system's opener by default) without waiting for it.
fw::Result<fw::Json> open_privacy_settings(const std::string& target,
                                           const std::string& opener = std::string(kOpener));

}  // namespace commands
