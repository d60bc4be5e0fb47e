#pragma once
// Who owns the socket that answers on a loopback port: the platform operation behind the checks
// that the Agent's local service is this user's own (framework/linux/port_owner.cpp asks the
// kernel's socket diagnostics, or reads its socket tables, which every account may read).

#include <cstdint>
#include <string>
#include <vector>

namespace fw::port_owner {

// The accounts (uids) owning the listening TCP sockets that a connection to 127.0.0.1:<port>
// would reach: those bound to exactly that address (IPv4, or IPv6 as the v4-mapped address), or
// else those bound to every address. Empty when nothing listens there.
std::vector<unsigned> loopback_listener_uids(std::uint16_t port);

// The login name of the account, empty when it cannot be read.
std::string account_name(unsigned uid);

// The account this process runs as.
unsigned current_uid();

}  // namespace fw::port_owner
