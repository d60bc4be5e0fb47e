/*
 * Drives an update from the check to the installed bundle. check_for_update asks the endpoints in
 * order and answers an offer, or nothing when the running version should stay. download_update
 * streams the archive into a nameless temporary file and verifies it; the DownloadedUpdate it
 * answers owns that file's descriptor. install_update verifies the same descriptor again and hands
 * it to install_bundle. No step throws a refusal: each passes its failure text up to the caller.
 */
#include "services/updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/updater/bundle_install.h"
#include "services/updater/libraries.h"
#include "services/updater/minisign.h"
#include "services/updater/version.h"

namespace updater {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// Equal to the 1 GiB that minisign.cpp allows for legacy signatures, so an archive small enough to
// download is also small enough to verify.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;
// At most 4 GiB unpacked and 200,000 entries. The download limit alone would not bound this, since
// a small compressed archive can expand enormously.
constexpr ExtractLimits kExtractLimits{std::uint64_t{4} << 30, 200'000};

TransferOptions transfer_options(const config::Settings& s, std::uint64_t max_bytes) {
  return {s.updater.ca_file, max_bytes, s.identity.product_name + "/" + s.identity.version};
}

// The offered version is newer (or, where downgrades are allowed, just different).
Result<bool> is_offered(const Manifest& m, const config::Settings& s) {
  auto offered = parse_version(without_v_prefix(m.version));
  if (!offered)
    return Failure{"The update manifest's version \"" + m.version +
                   "\" is not a semantic version."};
  auto running = parse_version(s.identity.version);
  if (!running)
    return Failure{"The running version \"" + s.identity.version + "\" is not a semantic version."};
  auto order = compare_precedence(*offered, *running);
  // With 1.3.0 running, an offered "v1.2.0" compares below zero: it is offered only where
  // downgrades are allowed. An equal version is never offered.
  return s.updater.allow_downgrades ? order != 0 : order > 0;
}

// Can be repeated on the same download, since verify_file rewinds the descriptor itself. The
// version check comes last because it relies on the trusted comment, which is proven only once
// verify_file succeeds.
Status verify(const DownloadedUpdate& download, const config::Settings& s) {
  auto key = decode_public_key(s.updater.pubkey);
  if (!key.ok()) return Failure{key.error()};
  auto signature = decode_signature(download.update()->manifest.signature);
  if (!signature.ok()) return Failure{signature.error()};
  auto trusted_comment = verify_file(key.value(), signature.value(), download.fd());
  if (!trusted_comment.ok()) return Failure{trusted_comment.error()};
  if (s.updater.require_signed_version)
    if (auto error = check_signed_version(trusted_comment.value(), download.update()->version))
      return Failure{*error};
  return succeeded();
}

Result<int> anonymous_temporary_file() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "bwc-update-XXXXXX").string();
  // mkostemp writes the chosen name over the X's in `pattern`, which is why it gets a writable
  // buffer and why unlink below finds the right file. O_CLOEXEC keeps the descriptor out of
  // programs started later.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may itself change errno.
    int code = errno;
    return Failure{"Could not create a temporary file for the update: " +
                   std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
  }
  unlink(pattern.c_str());  // the open descriptor keeps the content; nothing stays behind
  return fd;
}

}  // namespace

DownloadedUpdate::~DownloadedUpdate() {
  // The file has no name any more, so closing its last descriptor also frees its disk space.
  close(fd_);
}

Result<std::optional<OfferedUpdate>> check_for_update(const config::Settings& s) {
  const auto& endpoints = s.updater.endpoints;
  if (endpoints.empty()) return Failure{"No updater endpoint is configured."};
  // Loaded first: an address check needs it, and a missing library is the failure to report.
  if (auto curl = curl_calls(); !curl.ok()) return Failure{curl.error()};
  // Plain transport is never allowed, whatever the settings say.
  for (const std::string& endpoint : endpoints)
    if (!is_https_url(endpoint))
      return Failure{"The configured updater endpoint must use a secure protocol like `https`."};

  // Only a failed fetch moves on to the next endpoint. Once one has answered, its manifest
  // decides: an invalid one ends the check with a failure, and status 204 or a version that is not
  // offered ends it without an update.
  std::optional<Failure> last_failure;
  for (const std::string& endpoint : endpoints) {
    auto response = fetch(endpoint, transfer_options(s, kMaxManifestBytes), "the update manifest");
    if (!response.ok()) {
      last_failure = Failure{response.error()};
      continue;
    }
    if (response.value().status == 204) return std::optional<OfferedUpdate>();
    auto manifest = parse_manifest(response.value().body, s.updater.target);
    if (!manifest.ok()) return Failure{manifest.error()};
    auto offered = is_offered(manifest.value(), s);
    if (!offered.ok()) return Failure{offered.error()};
    if (!offered.value()) return std::optional<OfferedUpdate>();
    // The braces evaluate from left to right, so the version is copied before the manifest is
    // moved away; keep the move last.
    OfferedUpdate update{manifest.value().version, s.identity.version, std::move(manifest.value())};
    return std::optional<OfferedUpdate>(std::move(update));
  }
  // Set whenever the loop ends: the endpoint list is not empty, and each round either returns or
  // stores its failure.
  return *last_failure;
}

Result<std::unique_ptr<DownloadedUpdate>> download_update(
    std::shared_ptr<const OfferedUpdate> update, const config::Settings& s,
    const DownloadEvents& events) {
  // Refuse a bad key or signature before anything is fetched.
  if (auto key = decode_public_key(s.updater.pubkey); !key.ok()) return Failure{key.error()};
  if (auto sig = decode_signature(update->manifest.signature); !sig.ok())
    return Failure{sig.error()};
  // is_https_url also answers false when libcurl cannot be loaded, so without this test the
  // address would be blamed.
  if (auto curl = curl_calls(); !curl.ok()) return Failure{curl.error()};
  if (!is_https_url(update->manifest.url))
    return Failure{"The update download address must use a secure protocol like `https`."};

  auto fd = anonymous_temporary_file();
  if (!fd.ok()) return Failure{fd.error()};
  // Copied because `update` is moved into the download on the next line and is null when the
  // transfer starts.
  const std::string url = update->manifest.url;
  // From here the download owns the descriptor, so each failure return below also closes the file
  // and discards its content.
  auto download = std::make_unique<DownloadedUpdate>(std::move(update), fd.value());
  if (Status st = download_to(download->fd(), url, transfer_options(s, kMaxArchiveBytes), events);
      !st.ok())
    return Failure{st.error()};
  if (Status st = verify(*download, s); !st.ok()) return Failure{st.error()};
  return download;
}

Status install_update(const DownloadedUpdate& download, const config::Settings& s,
                      const std::filesystem::path& bundle,
                      const std::filesystem::path& executable_in_bundle) {
  // Checked once more right before it is unpacked, as the user is told.
  if (Status st = verify(download, s); !st.ok()) return st;
  return install_bundle(download.fd(), bundle, executable_in_bundle, kExtractLimits);
}

// Steps up three levels, as in a macOS bundle: /Applications/App.app/Contents/MacOS/app gives
// /Applications/App.app. The path is only taken apart; nothing checks that such a folder exists.
std::filesystem::path bundle_of_executable(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path().parent_path();
}

}  // namespace updater
