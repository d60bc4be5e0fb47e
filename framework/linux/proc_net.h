#pragma once
// The kernel's listening TCP sockets, as its socket diagnostics (netlink, NETLINK_SOCK_DIAG) report
// them, or from its socket tables (/proc/net/tcp and /proc/net/tcp6): one line a socket,
// addresses as hexadecimal words in the machine's byte order, the state (0A: listening) and the
// uid of the socket's owner. Reading a table walks every socket of the machine (some 5 ms on a
// 15-core machine even with an empty table); the diagnostics are asked for listeners alone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fw::linux_proc {

// The uids of the listening sockets in the two tables that answer 127.0.0.1:<port> (see
// fw::port_owner::loopback_listener_uids).
std::vector<unsigned> loopback_listener_uids(std::string_view tcp, std::string_view tcp6,
                                             std::uint16_t port);

// The same from the socket diagnostics; nullopt when the kernel does not offer them.
std::optional<std::vector<unsigned>> diagnosed_loopback_listener_uids(std::uint16_t port);

}  // namespace fw::linux_proc
