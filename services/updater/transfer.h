#pragma once
// HTTPS transfers with libcurl. Only https is spoken, also after redirects; certificates and host
// names are always verified.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/updater/status.h"

namespace updater {

struct TransferOptions {
  std::string ca_file;  // empty: the system's certificate authorities
  std::uint64_t max_bytes;
  std::string user_agent;
};

struct Response {
  long status;
  std::string body;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> total)> started;  // total: when announced
  std::function<void(std::size_t chunk)> progress;                  // once per received chunk
  std::function<void()> finished;
};

// True when the address parses and its scheme is https (false also while libcurl cannot be
// loaded: the update steps load it first and report why).
bool is_https_url(std::string_view url);

// Fetches a small document into memory. `what` names it in failure texts.
Result<Response> fetch(const std::string& url, const TransferOptions& options,
                       std::string_view what);

// Streams the body at `url` into the file behind `fd`.
Status download_to(int fd, const std::string& url, const TransferOptions& options,
                   const DownloadEvents& events);

}  // namespace updater
