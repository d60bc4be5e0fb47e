#pragma once
// When the network is back or the system woke up, the Agent is asked to connect at once rather
// than wait out its back-off (framework/network_return.h).

#include "framework/app.h"

namespace shell {

void reconnect_agent_on_network_return(fw::App& app);

}  // namespace shell
