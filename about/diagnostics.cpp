#include "about/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <system_error>

#include "about/redaction.h"
#include "framework/os_error.h"
#include "framework/private_file.h"
#include "services/updater/libraries.h"

namespace about {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;
constexpr std::size_t kMaxKeyBytes = 4096;

std::string read_text(const fs::path& file, std::size_t max_bytes) {
  std::ifstream in(file, std::ios::binary);
  std::string text(max_bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(max_bytes));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// The manager's log, the current file and the kept ones (manager.log.1 .. .3, oldest last),
// split by the source each line names: "[manager]" or "[agent]". A line without the mark (a
// kept block's own lines) stays with the lines before it.
struct Logs {
  std::deque<std::string> manager, agent;
};

void keep(std::deque<std::string>& lines, std::string line) {
  lines.push_back(std::move(line));
  if (lines.size() > kLogLinesKept) lines.pop_front();
}

Logs read_logs(const fs::path& folder) {
  static const std::regex kLineStart(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(manager|agent)\])");
  Logs logs;
  bool agent = false;
  for (const char* name : {"manager.log.3", "manager.log.2", "manager.log.1", "manager.log"}) {
    std::ifstream in(folder / name);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, kLineStart)) agent = m[1] == "agent";
      keep(agent ? logs.agent : logs.manager, std::move(line));
    }
  }
  return logs;
}

std::string joined(const std::deque<std::string>& lines, const Redactor& redactor) {
  std::string out;
  for (const std::string& line : lines) out += redactor.text(line) + "\n";
  return out;
}

// The Agent's settings: each JSON file of its folder, by name.
std::map<std::string, std::string> settings_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json" || !entry.is_regular_file(ec)) continue;
    files[entry.path().filename().string()] = read_text(entry.path(), kMaxSettingsBytes);
  }
  return files;
}

std::vector<std::string> extension_folders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / "extensions", ec))
    if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

fw::Json parsed_or_text(const std::string& text) {
  fw::Json value = fw::Json::parse(text, nullptr, false);
  return value.is_discarded() ? fw::Json(text) : value;
}

std::string pretty(const fw::Json& value) {
  return value.dump(2, ' ', false, fw::Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::map<std::string, std::string> desktop_environment() {
  std::map<std::string, std::string> found;
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
        "GDK_BACKEND", "WAYLAND_DISPLAY", "DISPLAY", "LANG", "LC_ALL"})
    if (const char* value = std::getenv(name)) found[name] = value;
  return found;
}

std::vector<ArchiveFile> diagnostics_files(const DiagnosticsInput& input) {
  Redactor redactor;
  for (const std::string& secret : input.page_secrets) redactor.add_secret(secret);
  auto key = fw::private_file::read(input.service_key_file, kMaxKeyBytes, 0777);
  if (key.refusal == fw::private_file::Refusal::None) redactor.add_secret(trimmed(key.bytes));

  // Every secret is known before anything is written out: a token found in the settings is
  // hidden in the status and the logs too.
  std::map<std::string, fw::Json> settings;
  for (const auto& [name, text] : settings_files(input.agent_folder))
    settings[name] = parsed_or_text(text);
  for (const auto& [name, value] : settings) redactor.json(value);
  redactor.json(input.status);
  redactor.json(input.extensions);

  fw::Json system{{"os", input.system.os}, {"kernel", input.system.kernel}};
  fw::Json environment = fw::Json::object();
  for (const auto& [name, value] : input.environment) environment[name] = value;
  system["environment"] = environment;

  const Logs logs = read_logs(input.agent_folder / "logs");
  std::vector<ArchiveFile> files{
      {"about.json", pretty(redactor.json(input.about))},
      {"system.json", pretty(redactor.json(system))},
      {"console.json", pretty(redactor.json(input.console))},
      {"agent-status.json", pretty(redactor.json(input.status))},
      {"extensions.json",
       pretty(redactor.json(
           {{"listed", input.extensions}, {"folders", extension_folders(input.agent_folder)}}))},
      {"manager.log", joined(logs.manager, redactor)},
      {"agent.log", joined(logs.agent, redactor)},
  };
  for (const auto& [name, value] : settings) {
    fw::Json hidden = redactor.json(value);
    files.push_back(
        {"settings/" + name, hidden.is_string() ? hidden.get<std::string>() : pretty(hidden)});
  }
  return files;
}

fs::path partial_beside(const fs::path& path) {
  std::random_device random;
  const auto tag = std::to_string(random()) + std::to_string(random());
  return path.parent_path() / ("." + path.filename().string() + "." + tag + ".part");
}

fw::Result<bool> write_archive(const fs::path& path, const std::vector<ArchiveFile>& files) {
  auto calls = updater::archive_write_calls();
  if (!calls.ok()) return fw::Failure{calls.error()};
  const updater::ArchiveWriteCalls& a = *calls.value();

  const fs::path partial = partial_beside(path);
  archive* out = a.write_new();
  if (!out) return fw::Failure{"Cannot write " + path.string() + ": out of memory"};
  auto failed = [&](const std::string& what) -> fw::Failure {
    const char* why = a.error_string(out);
    std::string text =
        "Cannot write " + path.string() + ": " + what + (why ? ": " + std::string(why) : "");
    a.free(out);
    std::error_code ec;
    fs::remove(partial, ec);
    return fw::Failure{text};
  };
  if (a.add_filter_gzip(out) != ARCHIVE_OK || a.set_format_pax_restricted(out) != ARCHIVE_OK)
    return failed("the archive format is not available");
  if (a.open_filename(out, partial.c_str()) != ARCHIVE_OK) return failed("cannot create it");

  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const ArchiveFile& file : files) {
    archive_entry* entry = a.entry_new();
    const std::string name = std::string(kArchiveFolder) + "/" + file.name;
    a.entry_set_pathname(entry, name.c_str());
    a.entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
    a.entry_set_filetype(entry, AE_IFREG);
    a.entry_set_perm(entry, 0600);
    a.entry_set_mtime(entry, now, 0);
    const bool written = a.write_header(out, entry) == ARCHIVE_OK &&
                         a.write_data(out, file.content.data(), file.content.size()) ==
                             static_cast<la_ssize_t>(file.content.size());
    a.entry_free(entry);
    if (!written) return failed(file.name);
  }
  if (a.close(out) != ARCHIVE_OK) return failed("cannot finish it");
  a.free(out);

  std::error_code ec;
  fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (!ec) fs::rename(partial, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fw::Failure{"Cannot write " + path.string() + ": " + fw::os_error_text(ec.value())};
  }
  return true;
}

}  // namespace about
