#pragma once
// Local (Unix domain) stream sockets between processes of one user: the system-specific parts
// (framework/linux/local_socket.cpp).

namespace fw::local_socket {

// A new local stream socket that closes on exec, or -1 with errno set.
int open();

// Takes the next client of a listening socket, close-on-exec, or -1 with errno set.
int accept_client(int listen_fd);

// Whether the process at the other end of `fd` runs as the same user as this one.
bool peer_is_same_user(int fd);

}  // namespace fw::local_socket
