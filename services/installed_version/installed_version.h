#pragma once
// The version installed in the bundle now, against the one running. A package upgrade replaces
// the bundle's files under the running console: the console and its manager keep running the old
// version until they are started again. The bundle carries its version in the one-line stamp
// Contents/Resources/version, written when it is built.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"

namespace services {

// The first line of the stamp, trimmed; none when the file cannot be read or says nothing.
std::optional<std::string> read_version_stamp(const std::filesystem::path& stamp);

// Managed state: the stamp's version as last read.
class InstalledVersion {
 public:
  InstalledVersion(std::filesystem::path stamp, std::string running);

  // Reads the stamp again.
  void refresh();
  // The installed version when it is not the running one (a newer version installed under us);
  // none while they agree or the stamp cannot be read.
  std::optional<std::string> update() const;

 private:
  const std::filesystem::path stamp_;
  const std::string running_;
  mutable std::mutex mutex_;
  std::optional<std::string> installed_;
};

// Set-up: registers InstalledVersion for the bundle's stamp and keeps it current by watching the
// resource folder, where a package manager renames the new stamp over the old one.
void watch_installed_version(fw::App& app);

// The installed version when it is not the running one, read from the stamp now.
std::optional<std::string> installed_update_now(fw::App& app);

}  // namespace services
