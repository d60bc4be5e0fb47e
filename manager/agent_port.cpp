#include "manager/agent_port.h"

#include "framework/port_owner.h"

namespace manager {

PortHolder agent_port_holder(std::uint16_t port) {
  const unsigned own = fw::port_owner::current_uid();
  PortHolder holder;
  for (unsigned uid : fw::port_owner::loopback_listener_uids(port)) {
    if (uid == own) {
      if (holder.kind == PortHolder::Kind::None) holder.kind = PortHolder::Kind::ThisUser;
      continue;
    }
    // Any listener of another account may take the page's connections: that one decides.
    return {PortHolder::Kind::OtherAccount, fw::port_owner::account_name(uid)};
  }
  return holder;
}

std::optional<PortRefusal> agent_port_refusal(std::uint16_t port) {
  namespace refusal = config::local_service::refusal;
  PortHolder holder = agent_port_holder(port);
  switch (holder.kind) {
    case PortHolder::Kind::ThisUser:
      return std::nullopt;
    case PortHolder::Kind::OtherAccount:
      return PortRefusal{refusal::kPortHeld, port_held_text(holder, port)};
    case PortHolder::Kind::None:
      break;
  }
  return PortRefusal{refusal::kNotListening, "the Agent's local service is not listening"};
}

}  // namespace manager
