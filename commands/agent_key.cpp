#include "commands/agent_key.h"

#include <cerrno>
#include <charconv>
#include <thread>

#include "config/agent_folder.h"
#include "config/local_service.h"
#include "framework/os_error.h"
#include "framework/private_file.h"
#include "manager/agent_port.h"

namespace commands {
namespace {

constexpr std::size_t kKeyLength = 64;

bool is_key(const std::string& text) {
  if (text.size() != kKeyLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "65535" and no more: the port file's longest content.
constexpr std::size_t kPortLength = 5;

// A port number as the manager writes it: decimal digits, no sign, no leading zero, 1 to 65535.
std::optional<std::uint16_t> port_of(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '0' ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Who may have put the file there decides whether its content can be trusted or handed on.
std::string refusal_text(const fw::private_file::Contents& contents, const std::string& what) {
  using Refusal = fw::private_file::Refusal;
  switch (contents.refusal) {
    case Refusal::SymbolicLink:
      return what + " is a symbolic link";
    case Refusal::NotRegularFile:
      return what + " is not a regular file";
    case Refusal::OtherOwner:
      return what + " belongs to another user";
    case Refusal::ModeTooWide:
      return what + " mode is wider than 0600";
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
    return fw::Failure{refusal_text(contents, "service key")};
  if (!is_key(contents.bytes)) return fw::Failure{"service key is not valid"};
  return contents.bytes;
}

std::filesystem::path agent_port_path() {
  return config::agent_folder() / std::string(config::local_service::kPortFile);
}

fw::Result<std::uint16_t> read_agent_port(const std::filesystem::path& file) {
  auto contents = fw::private_file::read(file, kPortLength + 1, 0600);
  if (contents.refusal == fw::private_file::Refusal::Unreadable && contents.error == ENOENT)
    return config::local_service::kPort;
  if (contents.refusal != fw::private_file::Refusal::None)
    return fw::Failure{refusal_text(contents, "service port")};
  auto port = port_of(contents.bytes);
  if (!port) return fw::Failure{"service port is not valid"};
  return *port;
}

std::variant<ServiceAccess, AccessRefusal> service_access() {
  const auto key_refused = [](const std::string& text) {
    return AccessRefusal{config::local_service::refusal::kKeyRefused, text};
  };
  auto port = read_agent_port(agent_port_path());
  if (!port.ok()) return key_refused(port.error());
  if (auto refusal = manager::agent_port_refusal(port.value()))
    return AccessRefusal{refusal->code, std::move(refusal->text)};
  auto key = read_agent_key(agent_key_path());
  if (!key.ok()) return key_refused(key.error());
  return ServiceAccess{std::move(key.value()), port.value()};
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

void ManagerKey::wait_for_key() const {
  while (awaited()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

fw::Result<std::string> ManagerKey::wait_and_read() const {
  wait_for_key();
  return read_agent_key(file_);
}

}  // namespace commands
