#pragma once
// The key of the Agent's local service. The manager writes it at every start into
// "<home>/.brindlewood-console/service-key", readable by the user alone, and the port it listens
// on into "service-port" beside it; the command `agent_key` hands both to the application's own
// page, which sends the key with every request to the service on that port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/private_file.h"
#include "framework/result.h"

namespace commands {

// "service-key" in the Agent's folder (config/agent_folder.h).
std::filesystem::path agent_key_path();

// The 64 lower-case hex characters of the key. Refused: a symbolic link, anything but a regular
// file, a file of another user, a mode wider than 0600 (a group- or world-readable file among
// them), content that is not a key.
fw::Result<std::string> read_agent_key(const std::filesystem::path& file);

// "service-port" beside the key: the port the manager took (config/local-service.json).
std::filesystem::path agent_port_path();

// The port named in the file, refused as the key file is; content other than a port number is
// refused too. No file: the first-choice port, where a manager that names none listens.
fw::Result<std::uint16_t> read_agent_port(const std::filesystem::path& file);

// What reaches this user's manager: its key and the port it listens on.
struct ServiceAccess {
  std::string key;
  std::uint16_t port;
};

// Why there is none now: a code of config/local-service.json's `refusal`, and the text shown.
struct AccessRefusal {
  std::string_view code;
  std::string text;
};

// Reads the port the manager named, checks that the listener there is this user's, then reads
// the key: looked at anew at every call, since whoever listens may change at any moment.
std::variant<ServiceAccess, AccessRefusal> service_access();

// The key of the manager this console starts. Until that manager has written its key, the file
// holds an earlier manager's (or none), which the service refuses: a request for the key then
// waits for the new one, up to `patience`, rather than answer one that cannot work and leave
// the page without the Agent's status until its next poll.
class ManagerKey {
 public:
  // Notes the key file as it is just before the first manager starts.
  ManagerKey(std::filesystem::path file, std::chrono::milliseconds patience);

  // Notes the key file again just before a later manager starts (a supervised restart, the user's
  // restart): that one writes a key of its own as well.
  void manager_starting();

  // True while the manager's own key is still awaited: it has not been seen yet and the patience
  // has not run out (a manager that cannot serve never writes one).
  bool awaited() const;

  // Waits on the calling thread while `awaited()`.
  void wait_for_key() const;
  // Waits, then reads the file.
  fw::Result<std::string> wait_and_read() const;

 private:
  std::filesystem::path file_;
  std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;  // pool threads wait while a restart notes the file anew
  std::optional<fw::private_file::Identity> at_start_;  // the manager replaces the file whole
  std::chrono::steady_clock::time_point give_up_;
  mutable bool seen_ = false;
};

}  // namespace commands
