#pragma once
// The diagnostics archive that support asks for: one .tar.gz with the versions, the system and
// desktop, the last lines of the manager's and the Agent's logs, the Agent's status and
// activities, the settings and the installed extensions, with every credential replaced by
// "[已隐藏]" (about/redaction.h).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/call.h"
#include "framework/result.h"
#include "framework/system_info.h"

namespace about {

inline constexpr std::size_t kLogLinesKept = 2000;  // per log, the newest
inline constexpr std::string_view kArchiveFolder = "brindlewood-console-diagnostics";

struct DiagnosticsInput {
  fw::Json about;       // about_info(), its licence texts left out
  fw::Json console;     // the console's own view: its manager, what failed at start
  fw::Json status;      // the Agent's status as the page last had it (activities included), or null
  fw::Json extensions;  // the extension list as the page last had it, or null
  std::vector<std::string> page_secrets;  // what the page knows to be secret (a typed pairing code)
  std::filesystem::path agent_folder;
  std::filesystem::path service_key_file;  // its key is hidden wherever it appears
  fw::SystemInfo system;
  std::map<std::string, std::string> environment;  // the desktop's variables, those set
};

struct ArchiveFile {
  std::string name;  // below kArchiveFolder
  std::string content;
};

// The desktop's variables that tell a support request which session it was: XDG_CURRENT_DESKTOP,
// XDG_SESSION_TYPE, XDG_SESSION_DESKTOP, DESKTOP_SESSION, GDK_BACKEND, WAYLAND_DISPLAY, DISPLAY,
// LANG, LC_ALL, as far as they are set.
std::map<std::string, std::string> desktop_environment();

// The archive's files, every credential hidden: about.json, system.json, console.json,
// agent-status.json, extensions.json, manager.log, agent.log and settings/<file> for each JSON
// file of the Agent's folder.
std::vector<ArchiveFile> diagnostics_files(const DiagnosticsInput& input);

// A new name beside `path` for the file being written before it replaces `path`:
// ".<name>.<random>.part", which no file of the user's is expected to bear.
std::filesystem::path partial_beside(const std::filesystem::path& path);

// Writes the files as one gzipped tar at `path`, readable by the user alone; what was at `path`
// is replaced only once the archive is complete.
fw::Result<bool> write_archive(const std::filesystem::path& path,
                               const std::vector<ArchiveFile>& files);

}  // namespace about
