/*
 * Opens the updater's libraries at run time and fills one table of function pointers for each use.
 * A public accessor runs its loader once, inside a static: bind_library opens the library, a bind_
 * function looks up each symbol through Binder, and curl and sodium are then initialised. The
 * whole result, table or failure, stays in that static, and callers get a pointer into it.
 */
#include "services/updater/libraries.h"

#include <cstring>
#include <string>

#include "framework/shared_library.h"

namespace updater {

// The tables take their pointer types from the headers at compile time, while symbols are found by
// name alone, so these names have to fit the libraries those headers belong to.
const char* const kCurlLibrary = BWC_CURL_SONAME;
const char* const kSodiumLibrary = BWC_SODIUM_SONAME;
const char* const kArchiveLibrary = BWC_ARCHIVE_SONAME;

namespace {

// Fills a table's entries from one library and remembers the first name it lacks.
class Binder {
 public:
  explicit Binder(void* library) : library_(library) {}

  // `Call` is deduced from the table field, so one operator serves every signature.
  template <class Call>
  void operator()(Call& entry, const char* name) {
    void* address = fw::shared_library::symbol(library_, name);
    // Binding goes on after a miss; only the first missing name is kept for the failure text.
    if (!address && missing_.empty()) missing_ = name;
    static_assert(sizeof entry == sizeof address);
    // The loader answers a data address; the call is at that address.
    std::memcpy(&entry, &address, sizeof entry);
  }

  const std::string& missing() const { return missing_; }

 private:
  void* library_;
  std::string missing_;
};

Failure unusable(const char* library, const std::string& why) {
  return Failure{"The updater could not load " + std::string(library) + ": " + why};
}

template <class Calls>
Result<Calls> bind_library(const char* name, void (*bind)(Binder&, Calls&)) {
  auto library = fw::shared_library::open(name);
  if (!library.ok()) return unusable(name, library.error());
  Binder binder(library.value());
  Calls calls{};
  bind(binder, calls);
  // One missing symbol rejects the whole table, so callers do not meet the null entries Binder
  // leaves. If curl_url and curl_free were both absent, the text would name curl_url, which is
  // bound first.
  if (!binder.missing().empty()) return unusable(name, "it has no " + binder.missing() + ".");
  return calls;
}

// A field added to a table needs its line in the matching bind_ function: left out, it stays null
// from `Calls{}` and is not reported as missing. The compiler does not check that the string names
// the function whose type the field has.
void bind_curl(Binder& bind, CurlCalls& c) {
  bind(c.global_init, "curl_global_init");
  bind(c.easy_init, "curl_easy_init");
  bind(c.easy_cleanup, "curl_easy_cleanup");
  bind(c.easy_setopt, "curl_easy_setopt");
  bind(c.easy_perform, "curl_easy_perform");
  bind(c.easy_getinfo, "curl_easy_getinfo");
  bind(c.easy_strerror, "curl_easy_strerror");
  bind(c.slist_append, "curl_slist_append");
  bind(c.slist_free_all, "curl_slist_free_all");
  bind(c.url, "curl_url");
  bind(c.url_set, "curl_url_set");
  bind(c.url_get, "curl_url_get");
  bind(c.url_cleanup, "curl_url_cleanup");
  bind(c.free, "curl_free");
}

void bind_sodium(Binder& bind, SodiumCalls& s) {
  bind(s.init, "sodium_init");
  bind(s.base642bin, "sodium_base642bin");
  bind(s.generichash_init, "crypto_generichash_init");
  bind(s.generichash_update, "crypto_generichash_update");
  bind(s.generichash_final, "crypto_generichash_final");
  bind(s.sign_verify_detached, "crypto_sign_verify_detached");
}

void bind_archive(Binder& bind, ArchiveCalls& a) {
  bind(a.read_new, "archive_read_new");
  bind(a.read_support_filter_gzip, "archive_read_support_filter_gzip");
  bind(a.read_support_format_tar, "archive_read_support_format_tar");
  bind(a.read_open_fd, "archive_read_open_fd");
  bind(a.read_next_header, "archive_read_next_header");
  bind(a.read_data_block, "archive_read_data_block");
  bind(a.write_disk_new, "archive_write_disk_new");
  bind(a.write_disk_set_options, "archive_write_disk_set_options");
  bind(a.write_header, "archive_write_header");
  bind(a.write_data_block, "archive_write_data_block");
  bind(a.write_finish_entry, "archive_write_finish_entry");
  // libarchive's archive_free takes readers and disk writers alike, so one entry releases both.
  bind(a.free, "archive_free");
  bind(a.error_string, "archive_error_string");
  bind(a.entry_pathname, "archive_entry_pathname");
  bind(a.entry_set_pathname, "archive_entry_set_pathname");
  bind(a.entry_hardlink, "archive_entry_hardlink");
  bind(a.entry_set_hardlink, "archive_entry_set_hardlink");
  bind(a.entry_symlink, "archive_entry_symlink");
  bind(a.entry_filetype, "archive_entry_filetype");
  bind(a.entry_size, "archive_entry_size");
}

// Comes from the same library as bind_archive but fills its own table, so a symbol missing for
// writing does not stop an update from reading archives.
void bind_archive_write(Binder& bind, ArchiveWriteCalls& a) {
  bind(a.write_new, "archive_write_new");
  bind(a.add_filter_gzip, "archive_write_add_filter_gzip");
  bind(a.set_format_pax_restricted, "archive_write_set_format_pax_restricted");
  bind(a.open_filename, "archive_write_open_filename");
  bind(a.write_header, "archive_write_header");
  bind(a.write_data, "archive_write_data");
  bind(a.close, "archive_write_close");
  bind(a.free, "archive_write_free");
  bind(a.error_string, "archive_error_string");
  bind(a.entry_new, "archive_entry_new");
  bind(a.entry_free, "archive_entry_free");
  bind(a.entry_set_pathname, "archive_entry_set_pathname");
  bind(a.entry_set_size, "archive_entry_set_size");
  bind(a.entry_set_filetype, "archive_entry_set_filetype");
  bind(a.entry_set_perm, "archive_entry_set_perm");
  bind(a.entry_set_mtime, "archive_entry_set_mtime");
}

// The global set-up each library asks for once, before any other call of it.
Result<CurlCalls> load_curl() {
  // The ok() test comes first because there is no table to call through after a failed load.
  auto calls = bind_library(kCurlLibrary, bind_curl);
  if (calls.ok() && calls.value().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return unusable(kCurlLibrary, "it could not be initialised.");
  return calls;
}

Result<SodiumCalls> load_sodium() {
  auto calls = bind_library(kSodiumLibrary, bind_sodium);
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure.
  if (calls.ok() && calls.value().init() < 0)
    return Failure{"The signature library could not be initialised."};
  return calls;
}

// The pointer answered leads into `loaded`, so the argument has to outlive every user of the
// table; the accessors pass their statics. A temporary would leave it dangling.
template <class Calls>
Result<const Calls*> kept(const Result<Calls>& loaded) {
  if (!loaded.ok()) return Failure{loaded.error()};
  return &loaded.value();
}

}  // namespace

// A failed load is kept too: a library installed afterwards is found only when the program is
// started again.
Result<const CurlCalls*> curl_calls() {
  static const Result<CurlCalls> loaded = load_curl();  // once, whichever thread comes first
  return kept(loaded);
}

Result<const SodiumCalls*> sodium_calls() {
  static const Result<SodiumCalls> loaded = load_sodium();
  return kept(loaded);
}

// libarchive needs no global set-up, so the bound table is kept as it is.
Result<const ArchiveCalls*> archive_calls() {
  static const Result<ArchiveCalls> loaded = bind_library(kArchiveLibrary, bind_archive);
  return kept(loaded);
}

// Has its own static, so it can fail or succeed independently of archive_calls().
Result<const ArchiveWriteCalls*> archive_write_calls() {
  static const Result<ArchiveWriteCalls> loaded = bind_library(kArchiveLibrary, bind_archive_write);
  return kept(loaded);
}

}  // namespace updater
