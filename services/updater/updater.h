#pragma once
// The update steps: check the release manifest, download and verify the offered archive, install
// it over the running bundle. Blocking; the service runs them on worker threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "services/updater/manifest.h"
#include "services/updater/status.h"
#include "services/updater/transfer.h"

namespace updater {

// A release newer than the running version, as the manifest offers it.
struct OfferedUpdate {
  std::string version;  // as the manifest writes it
  std::string current_version;
  Manifest manifest;
};

// A downloaded archive whose signature has been verified. The file has no name on disk: it goes
// away with this object.
class DownloadedUpdate {
 public:
  DownloadedUpdate(std::shared_ptr<const OfferedUpdate> update, int fd)
      : update_(std::move(update)), fd_(fd) {}
  ~DownloadedUpdate();
  DownloadedUpdate(const DownloadedUpdate&) = delete;
  DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;

  const std::shared_ptr<const OfferedUpdate>& update() const { return update_; }
  int fd() const { return fd_; }

 private:
  std::shared_ptr<const OfferedUpdate> update_;
  int fd_;
};

// Fetches the manifest and answers the offered release, or none when it is not newer than the
// running version.
Result<std::optional<OfferedUpdate>> check_for_update(const config::Settings& settings);

// Streams the offered archive into a temporary file and verifies it against the update key and
// the signed-version rule.
Result<std::unique_ptr<DownloadedUpdate>> download_update(
    std::shared_ptr<const OfferedUpdate> update, const config::Settings& settings,
    const DownloadEvents& events);

// Verifies the download again and replaces `bundle` with the bundle in the archive, which must
// hold `executable_in_bundle`.
Status install_update(const DownloadedUpdate& download, const config::Settings& settings,
                      const std::filesystem::path& bundle,
                      const std::filesystem::path& executable_in_bundle);

// The bundle folder of an executable at "<bundle>/Contents/MacOS/<name>".
std::filesystem::path bundle_of_executable(const std::filesystem::path& executable);

}  // namespace updater
