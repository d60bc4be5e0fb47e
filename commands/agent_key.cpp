#include "commands/agent_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "commands/os_error.h"
#include "config/agent_folder.h"

namespace commands {
namespace {

constexpr std::size_t kKeyLength = 64;

bool is_key(const std::string& text) {
  if (text.size() != kKeyLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Who may have put the file there decides whether its content can be trusted or handed on.
fw::Result<bool> check_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fw::Failure{os_error_text(errno)};
  if (!S_ISREG(info.st_mode)) return fw::Failure{"service key is not a regular file"};
  if (info.st_uid != ::geteuid()) return fw::Failure{"service key belongs to another user"};
  if ((info.st_mode & 07777 & ~0600) != 0)
    return fw::Failure{"service key mode is wider than 0600"};
  return true;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::filesystem::path agent_key_path() {
  return config::agent_folder() / "service-key";
}

fw::Result<std::string> read_agent_key(const std::filesystem::path& file) {
  // No symbolic link is followed; a FIFO in its place cannot block the open.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fw::Failure{"service key is a symbolic link"};
    return fw::Failure{os_error_text(errno)};
  }
  auto checked = check_file(fd);
  std::string text(kKeyLength + 1, '\0');
  ssize_t length = checked.ok() ? ::read(fd, text.data(), text.size()) : 0;
  int read_error = errno;
  ::close(fd);
  if (!checked.ok()) return fw::Failure{checked.error()};
  if (length < 0) return fw::Failure{os_error_text(read_error)};
  text.resize(static_cast<std::size_t>(length));
  if (!is_key(text)) return fw::Failure{"service key is not valid"};
  return text;
}

ManagerKey::ManagerKey(std::filesystem::path file, std::chrono::milliseconds patience)
    : file_(std::move(file)),
      at_start_(stamp_of(file_)),
      give_up_(std::chrono::steady_clock::now() + patience) {}

// The manager replaces the file as a whole (a new file renamed over the old one), so its key is
// another file than the one found at start, or a file where there was none.
bool ManagerKey::written_since_start() const {
  if (seen_) return true;
  auto now = stamp_of(file_);
  if (!now || now == at_start_) return false;
  seen_ = true;
  return true;
}

bool ManagerKey::awaited() const {
  return !written_since_start() && std::chrono::steady_clock::now() < give_up_;
}

fw::Result<std::string> ManagerKey::wait_and_read() const {
  while (awaited()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return read_agent_key(file_);
}

}  // namespace commands
