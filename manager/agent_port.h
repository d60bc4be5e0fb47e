#pragma once
// The Agent's local service port, 127.0.0.1:43120, and who holds it. The console hands the
// service's key to its page only while the port is this user's, and names the holder when its
// manager could not take the port.

#include <cstdint>
#include <optional>
#include <string>

#include "manager/manager_supervision.h"

namespace manager {

inline constexpr std::uint16_t kAgentServicePort = 43120;

// Who listens on the port now: nobody, this user (any program of the user's), another account.
PortHolder agent_port_holder();

// Why the page may not have the key now: the port's text when another account holds it, or
// "the Agent's local service is not listening". None while it is this user's.
std::optional<std::string> agent_port_refusal();

}  // namespace manager
