#pragma once
// The key of the Agent's local service. The manager writes it at every start into
// "<home>/.brindlewood-console/service-key", readable by the user alone; the command `agent_key`
// hands it to the application's own page, which sends it with every request to the service.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "framework/private_file.h"
#include "framework/result.h"

namespace commands {

// "service-key" in the Agent's folder (config/agent_folder.h).
std::filesystem::path agent_key_path();

// The 64 lower-case hex characters of the key. Refused: a symbolic link, anything but a regular
// file, a file of another user, a mode wider than 0600 (a group- or world-readable file among
// them), content that is not a key.
fw::Result<std::string> read_agent_key(const std::filesystem::path& file);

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

  // Waits on the calling thread while `awaited()`, then reads the file.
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
