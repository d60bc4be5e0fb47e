/*
 * Compares the version in a stamp file with the running one and reports the installed version when
 * they differ. Set-up shares one object between the application's state and a folder watch that
 * refreshes it; installed_update_now refreshes it too before asking. The mutex lets refresh and
 * update run on different threads.
 */
#include "services/installed_version/installed_version.h"

#include <fstream>

namespace services {

std::optional<std::string> read_version_stamp(const std::filesystem::path& stamp) {
  std::ifstream file(stamp);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  const char* blanks = " \t\r";
  auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  // For " 1.4.0\r" the first kept index is 1 and the last 5, so five characters remain.
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

InstalledVersion::InstalledVersion(std::filesystem::path stamp, std::string running)
    : stamp_(std::move(stamp)), running_(std::move(running)) {
  refresh();
}

void InstalledVersion::refresh() {
  // Read before locking, so a slow disk does not hold up update().
  auto installed = read_version_stamp(stamp_);
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

std::optional<std::string> InstalledVersion::update() const {
  std::lock_guard lock(mutex_);
  // Any difference counts, an older installed version included.
  if (installed_ && *installed_ != running_) return installed_;
  return std::nullopt;
}

void watch_installed_version(fw::App& app) {
  auto resources = app.resource_dir();
  if (!resources.ok()) return;  // the manager's start has already required it
  auto installed = std::make_shared<InstalledVersion>(resources.value() / "version",
                                                      app.settings().identity.version);
  app.manage(installed);
  // Without a watch (the folder cannot be watched), a second launch still reads the stamp.
  app.watch_folder(resources.value(), [installed] { installed->refresh(); });
}

std::optional<std::string> installed_update_now(fw::App& app) {
  auto installed = app.state<InstalledVersion>();
  if (!installed) return std::nullopt;
  installed->refresh();
  return installed->update();
}

}  // namespace services
