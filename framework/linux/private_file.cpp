/*
 * Reads a file owned by the effective user under a limit on its mode bits, takes a path's
 * identity, and creates folder chains. The read opens first and checks the open descriptor, so the
 * file judged is the file read even if the path is replaced meanwhile.
 */
#include "framework/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fw::private_file {
namespace {

namespace fs = std::filesystem;

// Who may have put the file there decides whether its content can be trusted or handed on.
Contents check(int fd, unsigned widest_mode) {
  struct stat info = {};
  if (::fstat(fd, &info) != 0) return {Refusal::Unreadable, errno, {}};
  if (!S_ISREG(info.st_mode)) return {Refusal::NotRegularFile, 0, {}};
  if (info.st_uid != ::geteuid()) return {Refusal::OtherOwner, 0, {}};
  // Any bit outside widest_mode refuses the file, set-id and sticky bits included: with 0600, a
  // 0644 file leaves 0044 and is refused, while 0400 passes.
  if ((info.st_mode & 07777 & ~widest_mode) != 0) return {Refusal::ModeTooWide, 0, {}};
  return {};
}

}  // namespace

std::optional<Identity> identity(const fs::path& path) {
  struct stat info = {};
  // lstat describes a symbolic link itself, not its target.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Contents read(const fs::path& path, std::size_t max_bytes, unsigned widest_mode) {
  // No symbolic link is followed; a FIFO in its place cannot block the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return {Refusal::SymbolicLink, 0, {}};
    return {Refusal::Unreadable, errno, {}};
  }
  Contents contents = check(fd, widest_mode);
  if (contents.refusal == Refusal::None) {
    contents.bytes.resize(max_bytes);
    ssize_t length = ::read(fd, contents.bytes.data(), contents.bytes.size());
    if (length < 0)
      contents = {Refusal::Unreadable, errno, {}};
    else
      contents.bytes.resize(static_cast<std::size_t>(length));
  }
  ::close(fd);
  return contents;
}

int create_folders(const fs::path& folder, unsigned mode) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
  int error = errno;
  if (error != ENOENT) return fs::is_directory(folder) ? 0 : error;
  // A root is its own parent, so the recursion stops here.
  if (folder.parent_path() == folder) return error;
  // Missing parents get 0777 less the umask; mode applies to the last folder alone.
  if (int parent_error = create_folders(folder.parent_path(), 0777)) return parent_error;
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
  error = errno;
  // Another process may have created the folder since the first attempt, which counts as success.
  return fs::is_directory(folder) ? 0 : error;
}

}  // namespace fw::private_file
