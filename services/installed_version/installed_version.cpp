/*
 * Compares the bundle's version stamp with the running version and keeps the verdict in a managed
 * InstalledVersion. The folder watch and installed_change_now both go through refresh(), which
 * reads the file, judges it with change_of and stores the result under the mutex.
 * watch_installed_version has to run first: without the managed state installed_change_now answers
 * none.
 */
#include "services/installed_version/installed_version.h"

#include <fstream>

#include "services/updater/version.h"

namespace services {
namespace {

namespace fs = std::filesystem;

StampReading malformed() {
  return {StampReading::Kind::Malformed, ""};
}

// What a stamp of `version` says against `running`; none when it names the running version.
std::optional<InstalledChange> change_of(const StampReading& reading, const std::string& running) {
  if (reading.kind == StampReading::Kind::Missing)
    return InstalledChange{InstalledChange::Kind::Removed, "", running};
  if (reading.version == running) return std::nullopt;
  // With 1.4.0 running, a stamp of 1.5.0 gives Newer and 1.3.9 gives Other; so does any differing
  // stamp when the running version does not parse. Malformed readings have to be filtered out
  // beforehand, as refresh() does, or their empty version would be taken for an installed one.
  auto installed = updater::parse_version(reading.version);
  auto current = updater::parse_version(running);
  bool newer = installed && current && updater::compare_precedence(*installed, *current) > 0;
  return InstalledChange{newer ? InstalledChange::Kind::Newer : InstalledChange::Kind::Other,
                         reading.version, running};
}

}  // namespace

StampReading read_version_stamp(const fs::path& stamp) {
  std::error_code error;
  // A stamp that exists but cannot be opened is not Missing: the read below fails and makes it
  // Malformed.
  if (fs::status(stamp, error).type() == fs::file_type::not_found)
    return {StampReading::Kind::Missing, ""};
  std::ifstream file(stamp, std::ios::binary);
  // Only as much as a whole stamp can hold: a large file is not read through.
  std::string head(kMaxStampVersion + 8, '\0');
  // A stamp shorter than the buffer sets the fail bit together with end-of-file, which is the
  // normal case; gcount() then gives the true length.
  if (!file.read(head.data(), static_cast<std::streamsize>(head.size())) && !file.eof())
    return malformed();
  head.resize(static_cast<std::size_t>(file.gcount()));
  std::string line = head.substr(0, head.find('\n'));
  const char* blanks = " \t\r";
  auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return malformed();
  // For " 1.4.2\r" the first non-blank is at 1 and the last at 5, so 5 characters are taken:
  // "1.4.2".
  std::string version = line.substr(first, line.find_last_not_of(blanks) - first + 1);
  if (version.size() > kMaxStampVersion || !updater::parse_version(version)) return malformed();
  return {StampReading::Kind::Version, version};
}

std::string manager_refusal_text(const InstalledChange& change) {
  switch (change.kind) {
    case InstalledChange::Kind::Newer:
      return "已安装新版本，请重新启动 Brindlewood Console";
    case InstalledChange::Kind::Other:
      return "已安装的版本 " + change.version + " 与正在运行的 " + change.running +
             " 不同，请重新启动 Brindlewood Console";
    case InstalledChange::Kind::Removed:
      return "Brindlewood Console 已被卸载，Agent 管理器无法再启动。";
  }
  return "";
}

// `stamped_at_start_` is read through `stamp_`, so `stamp_` has to stay declared before it in the
// class. A malformed stamp counts as present.
InstalledVersion::InstalledVersion(fs::path stamp, std::string running)
    : stamp_(std::move(stamp)),
      running_(std::move(running)),
      stamped_at_start_(read_version_stamp(stamp_).kind != StampReading::Kind::Missing) {
  refresh();
}

void InstalledVersion::refresh() {
  StampReading reading = read_version_stamp(stamp_);
  if (reading.kind == StampReading::Kind::Malformed) return;
  if (reading.kind == StampReading::Kind::Missing && !stamped_at_start_) return;
  auto change = change_of(reading, running_);
  // Taken only after the file has been read, so change() does not wait for the disk.
  std::lock_guard lock(mutex_);
  change_ = std::move(change);
}

std::optional<InstalledChange> InstalledVersion::change() const {
  std::lock_guard lock(mutex_);
  return change_;
}

void watch_installed_version(fw::App& app, std::function<void()> on_change) {
  auto resources = app.resource_dir();
  if (!resources.ok()) return;  // nothing to watch: no manager can be started from there either
  auto installed = std::make_shared<InstalledVersion>(resources.value() / "version",
                                                      app.settings().identity.version);
  // The app and the watch callback share this one object, so installed_change_now sees what the
  // watch stored.
  app.manage(installed);
  // Without a watch (the folder cannot be watched), a second launch still reads the stamp.
  app.watch_folder(resources.value(), [installed, on_change = std::move(on_change)] {
    installed->refresh();
    if (on_change) on_change();
  });
}

std::optional<InstalledChange> installed_change_now(fw::App& app) {
  auto installed = app.state<InstalledVersion>();
  if (!installed) return std::nullopt;
  installed->refresh();
  return installed->change();
}

bool is_version_change(const std::optional<InstalledChange>& change) {
  return change && change->kind != InstalledChange::Kind::Removed;
}

}  // namespace services
