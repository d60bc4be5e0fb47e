#include "commands/agent_key.h"

#include <thread>

#include "config/agent_folder.h"
#include "framework/os_error.h"
#include "framework/private_file.h"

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
std::string refusal_text(const fw::private_file::Contents& contents) {
  using Refusal = fw::private_file::Refusal;
  switch (contents.refusal) {
    case Refusal::SymbolicLink:
      return "service key is a symbolic link";
    case Refusal::NotRegularFile:
      return "service key is not a regular file";
    case Refusal::OtherOwner:
      return "service key belongs to another user";
    case Refusal::ModeTooWide:
      return "service key mode is wider than 0600";
    case Refusal::Unreadable:
    case Refusal::None:
      break;
  }
  return fw::os_error_text(contents.error);
}

}  // namespace

std::filesystem::path agent_key_path() {
  return config::agent_folder() / "service-key";
}

fw::Result<std::string> read_agent_key(const std::filesystem::path& file) {
  // One byte more than a key: a longer content is no key.
  auto contents = fw::private_file::read(file, kKeyLength + 1, 0600);
  if (contents.refusal != fw::private_file::Refusal::None)
    return fw::Failure{refusal_text(contents)};
  if (!is_key(contents.bytes)) return fw::Failure{"service key is not valid"};
  return contents.bytes;
}

ManagerKey::ManagerKey(std::filesystem::path file, std::chrono::milliseconds patience)
    : file_(std::move(file)), patience_(patience) {
  manager_starting();
}

void ManagerKey::manager_starting() {
  std::lock_guard lock(mutex_);
  at_start_ = fw::private_file::identity(file_);
  give_up_ = std::chrono::steady_clock::now() + patience_;
  seen_ = false;
}

// The manager replaces the file as a whole (a new file renamed over the old one), so its key is
// another file than the one found at start, or a file where there was none.
bool ManagerKey::awaited() const {
  std::lock_guard lock(mutex_);
  if (seen_) return false;
  auto now = fw::private_file::identity(file_);
  seen_ = now && now != at_start_;
  return !seen_ && std::chrono::steady_clock::now() < give_up_;
}

fw::Result<std::string> ManagerKey::wait_and_read() const {
  while (awaited()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return read_agent_key(file_);
}

}  // namespace commands
