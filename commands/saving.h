#pragma once
// The commands that save something where the user chooses, through the desktop's save dialog
// (framework/save_dialog.h): `save_text_file`, any text the page gives (the log window's lines,
// for one), and `save_diagnostics`, the support archive of about/diagnostics.h; and `about`,
// what the About view shows. Each save answers the chosen path, or null when the user cancelled.

#include <filesystem>
#include <string_view>

#include "framework/app.h"
#include "framework/result.h"

namespace commands {

// `about`: about::about_info().
void send_about(fw::App& app, fw::Call& call);

// `save_text_file` {text, suggested_name, title?}: the text as UTF-8, exactly as given.
void save_text_file(fw::App& app, fw::Call& call);

// `save_diagnostics` {status?, extensions?, secrets?}: what the page last had of the Agent's
// status and extension list, and the values it knows to be secret (a pairing code being typed).
void save_diagnostics(fw::App& app, fw::Call& call);

// Writes `bytes` to `path`, replacing what was there only once all is written.
fw::Result<bool> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace commands
