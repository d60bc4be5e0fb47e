/*
 * Runs the updater's HTTPS requests: small documents into memory, the update archive into a file.
 * Both paths start from open_transfer, add a write callback with its sink, and let
 * curl_easy_perform drive the callback chunk by chunk. A callback stops the transfer by answering
 * fewer bytes than it was given, and the caller then turns that into a failure text. Every libcurl
 * call goes through the table from curl_calls, which is why the deleters carry function pointers.
 */
#include "services/updater/transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include "services/updater/libraries.h"

namespace updater {
namespace {

struct EasyDeleter {
  decltype(&::curl_easy_cleanup) cleanup;
  void operator()(CURL* c) const { cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  decltype(&::curl_slist_free_all) free_all;
  void operator()(curl_slist* l) const { free_all(l); }
};

// Holds a reference to the call table, which lives in a static and so outlasts every transfer.
struct Transfer {
  const CurlCalls& curl;
  Easy easy;
  char error[CURL_ERROR_SIZE] = {};
};

// The settings every request shares: https only (also for redirects), verified certificates and
// host names, bounded size, and an end to stalled connections.
Transfer open_transfer(const CurlCalls& curl, const std::string& url,
                       const TransferOptions& options) {
  Transfer t{curl, Easy(curl.easy_init(), EasyDeleter{curl.easy_cleanup})};
  CURL* c = t.easy.get();
  // The option call is variadic, so nothing converts its arguments: numbers must be passed as
  // long, hence the L suffixes, and the size limit as curl_off_t.
  auto set = curl.easy_setopt;
  set(c, CURLOPT_ERRORBUFFER, t.error);
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, 5L);
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A configured file replaces the system's authorities: clearing the directory as well keeps
  // libcurl from accepting certificates found there.
  if (!options.ca_file.empty()) {
    set(c, CURLOPT_CAINFO, options.ca_file.c_str());
    set(c, CURLOPT_CAPATH, nullptr);
  }
  set(c, CURLOPT_FAILONERROR, 1L);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_CONNECTTIMEOUT, 30L);
  set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(c, CURLOPT_LOW_SPEED_TIME, 60L);
  set(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  set(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  return t;
}

std::string failure_text(Transfer& t, CURLcode code, std::string_view what) {
  std::string prefix = "Could not fetch " + std::string(what) + ": ";
  // The updater checks the first address with is_https_url before it starts a transfer, so a
  // refused protocol here points to a redirect.
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return prefix + "the server redirected to an address that does not use https.";
  // CURLOPT_FAILONERROR turns statuses of 400 and above into this code, so such answers never
  // reach the caller as a Response.
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    t.curl.easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return prefix + "the server answered with status " + std::to_string(status) + ".";
  }
  // libcurl's own message is more specific but may be empty; the general text for the code then
  // stands in.
  return prefix + (t.error[0] ? t.error : t.curl.easy_strerror(code));
}

struct MemorySink {
  std::string body;
  std::uint64_t max_bytes;
};

std::size_t write_to_memory(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  std::size_t n = size * count;
  // A server need not announce a length, so the limit is also enforced on what really arrives. A
  // body of exactly max_bytes is accepted.
  if (sink->body.size() + n > sink->max_bytes) return 0;  // aborts the transfer
  sink->body.append(data, n);
  return n;
}

// State for one download, reached from the callback through a plain pointer. It refers to the
// transfer and the events without owning them, so both must outlive curl_easy_perform.
struct FileSink {
  const Transfer& transfer;
  int fd;
  const DownloadEvents* events;
  std::uint64_t received = 0;
  std::uint64_t max_bytes;
  bool started = false;
  std::optional<std::string> error;
};

// Called for every chunk and once more after the transfer, but reports the start only once. It
// waits for the first chunk because the length is known only after the headers; libcurl answers -1
// when there is none, which is passed on as no total.
void announce_start(FileSink& sink) {
  if (sink.started) return;
  sink.started = true;
  curl_off_t length = -1;
  sink.transfer.curl.easy_getinfo(sink.transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                  &length);
  if (sink.events->started)
    sink.events->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

// write may take only part of the data: of 16384 bytes it may store 10000, and the loop then goes
// on with the remaining 6384.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  std::size_t n = size * count;
  announce_start(*sink);
  if (sink->received + n > sink->max_bytes) {
    // libcurl only sees a short count, so the real reason is kept in the sink for download_to to
    // report.
    sink->error = "Could not fetch the update: it is larger than allowed.";
    return 0;
  }
  if (!write_all(sink->fd, data, n)) {
    int code = errno;
    sink->error = "Could not store the update: " + std::string(std::strerror(code)) +
                  " (os error " + std::to_string(code) + ")";
    return 0;
  }
  // Counted and reported only after the chunk is stored, so progress never runs ahead of the file.
  sink->received += n;
  if (sink->events->progress) sink->events->progress(n);
  return n;
}

}  // namespace

bool is_https_url(std::string_view url) {
  auto loaded = curl_calls();
  if (!loaded.ok()) return false;
  const CurlCalls& curl = *loaded.value();
  CURLU* parsed = curl.url();
  bool https = false;
  // An address without a scheme, such as "example.com/x", does not parse with these flags and so
  // counts as not https. The copy is needed because a string_view may lack the terminating null.
  if (curl.url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl.url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      https = std::string_view(scheme) == "https";
      // The scheme text was allocated by libcurl and has to be released by its own free call.
      curl.free(scheme);
    }
  }
  curl.url_cleanup(parsed);
  return https;
}

Result<Response> fetch(const std::string& url, const TransferOptions& options,
                       std::string_view what) {
  auto loaded = curl_calls();
  if (!loaded.ok()) return Failure{loaded.error()};
  const CurlCalls& curl = *loaded.value();
  Transfer t = open_transfer(curl, url, options);
  MemorySink sink{{}, options.max_bytes};
  // libcurl keeps a pointer to the header list instead of copying it, so the list must stay alive
  // until the transfer is done.
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl.slist_append(nullptr, "Accept: application/json"), SlistDeleter{curl.slist_free_all});
  curl.easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, write_to_memory);
  curl.easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl.easy_perform(t.easy.get());
  // write_to_memory refuses a chunk only for its size, so a write error here means the same as
  // libcurl's own size limit.
  if (code == CURLE_WRITE_ERROR || code == CURLE_FILESIZE_EXCEEDED)
    return Failure{"Could not fetch " + std::string(what) + ": it is larger than allowed."};
  if (code != CURLE_OK) return Failure{failure_text(t, code, what)};
  long status = 0;
  curl.easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return Response{status, std::move(sink.body)};
}

Status download_to(int fd, const std::string& url, const TransferOptions& options,
                   const DownloadEvents& events) {
  auto loaded = curl_calls();
  if (!loaded.ok()) return Failure{loaded.error()};
  const CurlCalls& curl = *loaded.value();
  Transfer t = open_transfer(curl, url, options);
  FileSink sink{t, fd, &events, 0, options.max_bytes, false, std::nullopt};
  curl.easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, write_to_file);
  curl.easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl.easy_perform(t.easy.get());
  // Looked at before the code, which would only say that writing failed and hide whether the disk
  // or the size limit was the cause.
  if (sink.error) return Failure{*sink.error};
  if (code == CURLE_FILESIZE_EXCEEDED)
    return Failure{"Could not fetch the update: it is larger than allowed."};
  if (code != CURLE_OK) return Failure{failure_text(t, code, "the update")};
  announce_start(sink);  // an empty body still starts and finishes
  // Reached only on success: a failed download may have reported its start and progress but never
  // its finish.
  if (events.finished) events.finished();
  return succeeded();
}

}  // namespace updater
