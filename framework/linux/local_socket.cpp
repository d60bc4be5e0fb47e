/*
 * Wraps Unix stream sockets whose descriptors close on exec, so programs started later do not
 * inherit them.
 */
#include "framework/local_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace fw::local_socket {

int open() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int accept_client(int listen_fd) {
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

ssize_t send_some(int fd, const char* data, std::size_t size) {
  // A peer that has gone gives EPIPE instead of a fatal SIGPIPE.
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed query counts as another user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace fw::local_socket
