#pragma once
// Local (Unix domain) stream sockets between processes of one user: the system-specific parts
// (framework/linux/local_socket.cpp).

#include <sys/types.h>

#include <cstddef>

namespace fw::local_socket {

// A new local stream socket that closes on exec, or -1 with errno set.
int open();

// Takes the next client of a listening socket, close-on-exec, or -1 with errno set.
int accept_client(int listen_fd);

// Sends up to `size` bytes; a peer that has gone away is an error (-1, errno EPIPE), never a
// SIGPIPE that would end this process.
ssize_t send_some(int fd, const char* data, std::size_t size);

// Whether the process at the other end of `fd` runs as the same user as this one.
bool peer_is_same_user(int fd);

}  // namespace fw::local_socket
