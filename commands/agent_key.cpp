#include "commands/agent_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace commands
