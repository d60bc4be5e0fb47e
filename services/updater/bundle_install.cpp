/*
 * Replaces an installed application bundle with the one in a tar archive read from an open
 * descriptor. install_bundle unpacks into a temporary folder beside the bundle; names, link
 * targets, file types and sizes are checked while extracting, and the folder's shape, links and
 * executable afterwards on disk. The swap comes last, so an archive that fails a check has not
 * replaced anything. The libarchive functions come as a table that is handed down, and the first
 * failure ends the work and is returned to the caller.
 */
#include "services/updater/bundle_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/updater/libraries.h"

namespace updater {
namespace fs = std::filesystem;
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string fs_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// libarchive returns null when it has recorded no error text, and a std::string must not be built
// from null.
std::string error_of(const ArchiveCalls& lib, archive* a) {
  const char* text = lib.error_string(a);
  return text ? text : "unknown error";
}

Failure damaged(const std::string& why) {
  return Failure{"The update archive was refused: " + why};
}

// Removes a folder on every way out unless released.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFolder() {
    std::error_code ignored;  // best effort: the install's outcome is already decided
    // An empty path means that there is no folder to remove.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the original still uses it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An archive member name made relative and checked: no absolute path, no ".." part.
std::optional<fs::path> safe_member_path(std::string_view name) {
  // "./App/./bin/" gives App/bin, and "App/../x" gives none. The archive's own "./" gives an empty
  // path, which is not a refusal: the caller must tell the two apart.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path clean;
  for (const fs::path& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean;
}

// A link target must be relative and, read from the link's folder, stay inside the bundle folder
// (the member's first path part).
bool link_stays_inside(const fs::path& member, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<fs::path> parts(member.begin(), member.end());
  if (parts.size() < 2) return false;  // a link cannot be the bundle itself
  // From here `parts` is the folder the target is read from. For the link App/lib/a, the target
  // ../bin/b goes from App/lib to App and ends at App/bin/b; ../../b would have to leave App and
  // is refused. This works on the text alone and does not follow other links, which check_links
  // does later on disk.
  parts.pop_back();
  for (const fs::path& part : fs::path(target)) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (parts.size() <= 1) return false;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return true;
}

// Carries the function pointer from the loaded table, since the library is not called directly.
// archive_free serves readers and writers alike.
struct ArchiveDeleter {
  decltype(&::archive_free) free;
  void operator()(archive* a) const { free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

// Returns the reason for a refusal, or none when the entry may be written. Hard links are handled
// first because their target is another member's name, counted from the archive's root, while a
// symbolic link's target is counted from its own folder.
std::optional<std::string> check_entry(const ArchiveCalls& lib, archive_entry* entry,
                                       const fs::path& member) {
  const std::string name = member.string();
  if (const char* hardlink = lib.entry_hardlink(entry)) {
    if (!safe_member_path(hardlink)) return "a hard link points outside the bundle: " + name;
    return std::nullopt;
  }
  switch (lib.entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return std::nullopt;
    case AE_IFLNK: {
      const char* target = lib.entry_symlink(entry);
      if (!target || !link_stays_inside(member, target))
        return "a link points outside the bundle: " + name;
      return std::nullopt;
    }
    default:
      return "it contains a device or other special file: " + name;
  }
}

// `total` runs on across all members, so many small files meet the same limit as one large one. It
// is tested before the write: with a limit of 100 and 90 already counted, a block of 20 is refused
// and none of it reaches the disk.
Status copy_data(const ArchiveCalls& lib, archive* in, archive* out, std::uint64_t& total,
                 const ExtractLimits& limits) {
  const void* block;
  std::size_t size;
  la_int64_t offset;
  for (;;) {
    int r = lib.read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return succeeded();
    // libarchive's codes fall further below zero as they get worse, so this catches failed and
    // fatal results and lets a warning pass.
    if (r < ARCHIVE_WARN) return damaged(error_of(lib, in));
    total += size;
    if (total > limits.max_total_bytes) return damaged("its content is larger than allowed.");
    if (lib.write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return Failure{"Could not write the update: " + error_of(lib, out)};
  }
}

Status extract(const ArchiveCalls& lib, int fd, const fs::path& into, const ExtractLimits& limits) {
  // The caller may have read the file already, which leaves the position at its end. The
  // descriptor stays the caller's and is not closed here.
  if (lseek(fd, 0, SEEK_SET) != 0) return Failure{"Could not read the update: " + os_error(errno)};
  Archive in(lib.read_new(), ArchiveDeleter{lib.free});
  lib.read_support_filter_gzip(in.get());
  lib.read_support_format_tar(in.get());
  // Freeing the disk writer also closes it, and closing applies the folder times and modes that
  // libarchive puts off to the end. This happens when extract returns, before the checks on disk
  // begin.
  Archive out(lib.write_disk_new(), ArchiveDeleter{lib.free});
  // No owner and no set-id bits from the archive; never write through a link.
  lib.write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib.read_open_fd(in.get(), fd, 1 << 16) != ARCHIVE_OK)
    return damaged(error_of(lib, in.get()));

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* entry;
    int r = lib.read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return succeeded();
    if (r < ARCHIVE_WARN) return damaged(error_of(lib, in.get()));  // warnings leave it usable
    // Counts every header, the archive's own "./" included. A limit of 3 lets three through and
    // refuses the fourth.
    if (++entries > limits.max_entries) return damaged("it holds too many files.");

    const char* raw_name = lib.entry_pathname(entry);
    auto member = safe_member_path(raw_name ? raw_name : "");
    if (!member) return damaged(std::string("unsafe path: ") + (raw_name ? raw_name : ""));
    if (member->empty()) continue;  // the archive's own "./"
    if (auto why = check_entry(lib, entry, *member)) return damaged(*why);
    // Refuse early on the announced size; copy_data counts what really arrives.
    if (lib.entry_filetype(entry) == AE_IFREG && lib.entry_size(entry) > 0 &&
        total + static_cast<std::uint64_t>(lib.entry_size(entry)) > limits.max_total_bytes)
      return damaged("its content is larger than allowed.");

    // Only now, after the checks on the relative name, does the entry get its full path under the
    // staging folder. A hard link's target must move with it, or it would be looked up from the
    // working directory; check_entry has already shown that it yields a path. A symbolic link's
    // target stays as it is, being relative to the link.
    lib.entry_set_pathname(entry, (into / *member).c_str());
    if (const char* hardlink = lib.entry_hardlink(entry))
      lib.entry_set_hardlink(entry, (into / *safe_member_path(hardlink)).c_str());
    if (lib.write_header(out.get(), entry) != ARCHIVE_OK)
      return Failure{"Could not write the update: " + error_of(lib, out.get())};
    // Folders and links carry no data, so there is nothing to copy for them.
    if (lib.entry_size(entry) > 0)
      if (Status s = copy_data(lib, in.get(), out.get(), total, limits); !s.ok()) return s;
    if (lib.write_finish_entry(out.get()) != ARCHIVE_OK)
      return Failure{"Could not write the update: " + error_of(lib, out.get())};
  }
}

// The one folder the archive holds: the new bundle.
Result<fs::path> new_bundle_in(const fs::path& staging) {
  std::vector<fs::directory_entry> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(staging, ec)) found.push_back(e);
  // Tested before the count, so that a folder that cannot be opened is not reported as a faulty
  // archive.
  if (ec) return Failure{"Could not read the extracted update: " + fs_error(ec)};
  // is_directory follows links, so a link to a folder would pass without the last test.
  if (found.size() != 1 || !found[0].is_directory() || found[0].is_symlink())
    return damaged("it must hold exactly one application bundle folder.");
  return found[0].path();
}

// Resolves every link of the new bundle on disk: none may lead outside it.
Status check_links(const fs::path& root) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return Failure{"Could not read the extracted update: " + fs_error(ec)};
  // The iterator does not descend through links to folders, so each link is looked at where it
  // stands.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) break;
    // Compares whole path parts, not characters: /opt/App2/x begins with the text /opt/App but
    // differs from it in the second name. The link is inside when every part of the root has been
    // matched.
    auto [r, _] = std::mismatch(canonical_root.begin(), canonical_root.end(), resolved.begin(),
                                resolved.end());
    if (r != canonical_root.end())
      return damaged("a link points outside the bundle: " +
                     fs::relative(it->path(), root.parent_path()).string());
  }
  // The loop stops on an error as well as at the end; this tells the two apart.
  if (ec) return Failure{"Could not read the extracted update: " + fs_error(ec)};
  return succeeded();
}

// lstat does not follow a link in the last part, so a link in the executable's place is refused. A
// file of mode 0644 fails for want of the owner's execute bit; 0755 passes.
Status check_executable(const fs::path& new_bundle, const fs::path& executable_in_bundle) {
  fs::path exe = new_bundle / executable_in_bundle;
  struct stat st;
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return damaged("the new bundle does not contain the executable " +
                   executable_in_bundle.string() + ".");
  return succeeded();
}

// Puts the new bundle in place of the old one. The exchange is one atomic step; where the file
// system cannot exchange, two renames with the old bundle put back if the second fails.
Status swap_in(const fs::path& new_bundle, const fs::path& bundle, const fs::path& staging) {
  if (renameat2(AT_FDCWD, new_bundle.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0)
    return succeeded();
  // EINVAL comes from a file system that cannot exchange and ENOSYS from a kernel without the
  // call. Other errors, such as missing permission, end the swap here.
  if (errno != EINVAL && errno != ENOSYS)
    return Failure{"Could not replace the application: " + os_error(errno)};
  fs::path previous = staging / "previous";
  if (rename(bundle.c_str(), previous.c_str()) != 0)
    return Failure{"Could not replace the application: " + os_error(errno)};
  if (rename(new_bundle.c_str(), bundle.c_str()) != 0) {
    // Kept because the next rename may change errno, and the message is to give the reason for
    // this failure.
    int code = errno;
    if (rename(previous.c_str(), bundle.c_str()) != 0)
      return Failure{
          "Could not replace the application, and the previous version could not be "
          "put back from " +
          previous.string() + ": " + os_error(errno)};
    return Failure{"Could not replace the application: " + os_error(code)};
  }
  return succeeded();
}

}  // namespace

Status install_bundle(int archive_fd, const fs::path& bundle, const fs::path& executable_in_bundle,
                      const ExtractLimits& limits) {
  auto lib = archive_calls();
  if (!lib.ok()) return Failure{lib.error()};
  struct stat st;
  // lstat refuses a link at the bundle's path: the renames would act on the link itself, not on
  // the folder behind it.
  if (lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Failure{"The installed application was not found at " + bundle.string() + "."};

  // For /opt/App this is /opt/.App.update-XXXXXX, and mkdtemp writes the real ending into the
  // string. The same parent folder is used because the later renames need both bundles on one file
  // system.
  std::string pattern =
      (bundle.parent_path() / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return Failure{"Could not prepare the update beside the application: " + os_error(errno)};
  std::error_code ec;
  // Canonical because the extraction refuses to write through a link anywhere in the full path,
  // which would include a link among the parent folders.
  TemporaryFolder staging(fs::canonical(pattern, ec));
  if (ec) {
    // When canonical fails, `staging` holds an empty path and removes nothing, so a second guard
    // takes the folder under the name mkdtemp gave it.
    TemporaryFolder cleanup{fs::path(pattern)};
    return Failure{"Could not prepare the update beside the application: " + fs_error(ec)};
  }

  if (Status s = extract(*lib.value(), archive_fd, staging.path(), limits); !s.ok()) return s;
  auto new_bundle = new_bundle_in(staging.path());
  if (!new_bundle.ok()) return Failure{new_bundle.error()};
  if (Status s = check_links(new_bundle.value()); !s.ok()) return s;
  if (Status s = check_executable(new_bundle.value(), executable_in_bundle); !s.ok()) return s;
  // After the swap the staging folder holds the previous bundle; it goes away with `staging`.
  return swap_in(new_bundle.value(), bundle, staging.path());
}

}  // namespace updater
