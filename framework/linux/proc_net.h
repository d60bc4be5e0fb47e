#pragma once
// Reading the kernel's TCP socket tables (/proc/net/tcp and /proc/net/tcp6): one line a socket,
// addresses as hexadecimal words in the machine's byte order, the state (0A: listening) and the
// uid of the socket's owner.

#include <cstdint>
#include <string_view>
#include <vector>

namespace fw::linux_proc {

// The uids of the listening sockets in the two tables that answer 127.0.0.1:<port> (see
// fw::port_owner::loopback_listener_uids).
std::vector<unsigned> loopback_listener_uids(std::string_view tcp, std::string_view tcp6,
                                             std::uint16_t port);

}  // namespace fw::linux_proc
