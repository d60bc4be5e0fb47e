#pragma once
// Files that only this user may have written (a key, a token): read only when the file itself
// shows it, never through a symbolic link (framework/linux/private_file.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fw::private_file {

// Which file a path named at one moment: a file replaced as a whole (a new one renamed over it)
// is another file.
struct Identity {
  std::uint64_t device, inode;
  std::int64_t modified_ns;
  bool operator==(const Identity&) const = default;
};

// The identity of the file at `path` itself (a symbolic link is not followed), none when there
// is nothing there or it cannot be looked at.
std::optional<Identity> identity(const std::filesystem::path& path);

// Why a file was not read. The checks run in this order.
enum class Refusal {
  None,
  SymbolicLink,    // the path names a symbolic link
  Unreadable,      // it cannot be opened or read: `error` says why
  NotRegularFile,  // a folder, a FIFO, a device...
  OtherOwner,      // it belongs to another account
  ModeTooWide,     // its mode grants more than `widest_mode`
};

struct Contents {
  Refusal refusal = Refusal::None;
  int error = 0;      // Unreadable: the system's error number
  std::string bytes;  // Refusal::None: the first bytes, at most `max_bytes`
};

// Reads at most `max_bytes` of a regular file of this user whose mode grants nothing beyond
// `widest_mode`. A FIFO in its place cannot block the read.
Contents read(const std::filesystem::path& path, std::size_t max_bytes, unsigned widest_mode);

// Creates `folder` with `mode` and its missing parents with 0777, both reduced by the umask; an
// existing folder is fine. Returns 0 or the system's error number of the failure.
int create_folders(const std::filesystem::path& folder, unsigned mode);

}  // namespace fw::private_file
