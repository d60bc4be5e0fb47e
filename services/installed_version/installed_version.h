#pragma once
// The version installed in the bundle now, against the one running. A package upgrade replaces
// the bundle's files under the running console: the console and its manager keep running the old
// version until they are started again. The bundle carries its version in the one-line stamp
// Contents/Resources/version, written when it is built; removing the package removes it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"

namespace services {

// Longer than any version this project writes; a longer stamp is no version of it.
inline constexpr std::size_t kMaxStampVersion = 64;

// What the stamp holds now.
struct StampReading {
  enum class Kind {
    Version,    // a well-formed version (semantic version syntax, at most kMaxStampVersion long)
    Missing,    // no stamp: the package has been removed
    Malformed,  // anything else, a half-written stamp for one
  };
  Kind kind;
  std::string version;  // Version only
};

// Reads the stamp's first line, trimmed of blanks.
StampReading read_version_stamp(const std::filesystem::path& stamp);

// The installed bundle is no longer the running version's.
struct InstalledChange {
  enum class Kind {
    Newer,    // a newer version is installed
    Other,    // another version, not newer (an older one, say)
    Removed,  // the stamp is gone: the application was removed
  };
  Kind kind;
  std::string version;  // Newer, Other: the installed version
  std::string running;
};

// The console cannot start its manager again: the bundle's files are not its own version's.
// "已安装新版本，请重新启动 Brindlewood Console", "已安装的版本 <v> 与正在运行的 <r> 不同，请重新
// 启动 Brindlewood Console", "Brindlewood Console 已被卸载，Agent 管理器无法再启动。"
std::string manager_refusal_text(const InstalledChange& change);

// Managed state: the stamp's verdict as last read.
class InstalledVersion {
 public:
  InstalledVersion(std::filesystem::path stamp, std::string running);

  // Reads the stamp again. A malformed stamp changes nothing: the last well-formed reading stands
  // until the stamp is whole again.
  void refresh();
  // How the installed bundle differs from the running version; none while they agree. A bundle
  // that had no stamp when the console started (a development run) is never reported removed.
  std::optional<InstalledChange> change() const;

 private:
  const std::filesystem::path stamp_;
  const std::string running_;
  const bool stamped_at_start_;
  mutable std::mutex mutex_;
  std::optional<InstalledChange> change_;
};

// Set-up: registers InstalledVersion for the bundle's stamp and keeps it current by watching the
// resource folder, where a package manager renames the new stamp over the old one; `on_change`
// runs after each new reading.
void watch_installed_version(fw::App& app, std::function<void()> on_change = {});

// How the installed bundle differs from the running version, read from the stamp now.
std::optional<InstalledChange> installed_change_now(fw::App& app);

// Whether the installed bundle holds a version to restart into (newer or other, not removed).
bool is_version_change(const std::optional<InstalledChange>& change);

}  // namespace services
