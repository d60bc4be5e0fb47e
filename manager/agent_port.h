#pragma once
// The Agent's local service port and who holds it. The manager listens on 127.0.0.1:43120 when
// it can, and on a port of its own when another account holds that one; it names the port it took
// beside its key. The console hands the service's key to its page only while the port in use is
// this user's, and names the holder when its manager could not take the port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/local_service.h"
#include "manager/manager_supervision.h"

namespace manager {

// The first choice, from config/local-service.json.
inline constexpr std::uint16_t kAgentServicePort = config::local_service::kPort;

// Who listens on `port` now: nobody, this user (any program of the user's), another account.
PortHolder agent_port_holder(std::uint16_t port);

// Why the key may not be used on `port` now: a code of config/local-service.json's `refusal` for
// the page, and the text it shows.
struct PortRefusal {
  std::string_view code;
  std::string text;
};

// The port's text when another account holds it, or "the Agent's local service is not
// listening". None while it is this user's.
std::optional<PortRefusal> agent_port_refusal(std::uint16_t port);

}  // namespace manager
