/*
 * Reduces the owners of the port's loopback listeners to one holder, then turns that into a
 * refusal text, or none when the port is this user's.
 */
#include "manager/agent_port.h"

#include "framework/port_owner.h"

namespace manager {

PortHolder agent_port_holder() {
  const unsigned own = fw::port_owner::current_uid();
  PortHolder holder;
  for (unsigned uid : fw::port_owner::loopback_listener_uids(kAgentServicePort)) {
    if (uid == own) {
      // The scan goes on after a match, since a later foreign listener overrides it: with own uid
      // 1000, {1000, 1001} gives OtherAccount.
      if (holder.kind == PortHolder::Kind::None) holder.kind = PortHolder::Kind::ThisUser;
      continue;
    }
    // Any listener of another account may take the page's connections: that one decides.
    return {PortHolder::Kind::OtherAccount, fw::port_owner::account_name(uid)};
  }
  return holder;
}

std::optional<std::string> agent_port_refusal() {
  PortHolder holder = agent_port_holder();
  switch (holder.kind) {
    case PortHolder::Kind::ThisUser:
      return std::nullopt;
    case PortHolder::Kind::OtherAccount:
      return port_held_text(holder);
    case PortHolder::Kind::None:
      break;
  }
  return "the Agent's local service is not listening";
}

}  // namespace manager
