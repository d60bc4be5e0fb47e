#pragma once
// The updater's libraries: libcurl, libsodium and libarchive, with what they load in turn (TLS,
// compression, LDAP, SSH...), several megabytes of memory. Most runs never update, and on Linux
// the in-application updater is not offered at all, so they are opened when an update step first
// needs them rather than with the program: each table holds the calls the updater makes, bound by
// name in the library of the version the build was compiled against.

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <sodium.h>

#include "services/updater/status.h"

namespace updater {

struct CurlCalls {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

struct SodiumCalls {
  decltype(&::sodium_init) init;
  decltype(&::sodium_base642bin) base642bin;
  decltype(&::crypto_generichash_init) generichash_init;
  decltype(&::crypto_generichash_update) generichash_update;
  decltype(&::crypto_generichash_final) generichash_final;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

struct ArchiveCalls {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_fd) read_open_fd;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_write_disk_new) write_disk_new;
  decltype(&::archive_write_disk_set_options) write_disk_set_options;
  decltype(&::archive_write_header) write_header;
  decltype(&::archive_write_data_block) write_data_block;
  decltype(&::archive_write_finish_entry) write_finish_entry;
  decltype(&::archive_free) free;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_size) entry_size;
};

// What writing an archive takes (the diagnostics archive of about/diagnostics.cpp): a gzipped tar
// of plain files.
struct ArchiveWriteCalls {
  decltype(&::archive_write_new) write_new;
  decltype(&::archive_write_add_filter_gzip) add_filter_gzip;
  decltype(&::archive_write_set_format_pax_restricted) set_format_pax_restricted;
  decltype(&::archive_write_open_filename) open_filename;
  decltype(&::archive_write_header) write_header;
  decltype(&::archive_write_data) write_data;
  decltype(&::archive_write_close) close;
  decltype(&::archive_write_free) free;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_new) entry_new;
  decltype(&::archive_entry_free) entry_free;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_set_size) entry_set_size;
  decltype(&::archive_entry_set_filetype) entry_set_filetype;
  decltype(&::archive_entry_set_perm) entry_set_perm;
  decltype(&::archive_entry_set_mtime) entry_set_mtime;
};

// Each opens its library on the first call (libcurl and libsodium are then initialised) and
// answers the same table, or the same failure, from then on. Safe from any thread.
Result<const CurlCalls*> curl_calls();
Result<const SodiumCalls*> sodium_calls();
Result<const ArchiveCalls*> archive_calls();
Result<const ArchiveWriteCalls*> archive_write_calls();

// The names the libraries are opened by.
extern const char* const kCurlLibrary;
extern const char* const kSodiumLibrary;
extern const char* const kArchiveLibrary;

}  // namespace updater
