#include "framework/port_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "framework/linux/proc_net.h"

namespace fw {
namespace linux_proc {
namespace {

constexpr std::string_view kListening = "0A";

// One 32-bit word of an address as the tables print it: the bytes in network order, read as a
// number of this machine and written as 8 hexadecimal digits.
std::string word(std::uint32_t host_order) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(htonl(host_order)));
  return text;
}

std::string port_text(std::uint16_t port) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(port));
  return text;
}

struct Listeners {
  std::vector<unsigned> exact, any;
};

// Adds the listeners of one table whose local address is `exact` or `any` on `port`.
void collect(std::string_view table, const std::string& exact, const std::string& any,
             const std::string& port, Listeners& found) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != kListening) continue;
    auto colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != port) continue;
    std::string address = local.substr(0, colon);
    if (address == exact) found.exact.push_back(uid);
    if (address == any) found.any.push_back(uid);
  }
}

// A socket bound to the address itself takes the connection before one bound to every address.
std::vector<unsigned> answering(const Listeners& found) {
  return found.exact.empty() ? found.any : found.exact;
}

// The address a listener of `family` is bound to, as 16 bytes (IPv4 in the first 4): 127.0.0.1
// (or its v4-mapped form) is `exact`, the unspecified address `any`.
void sort_in(int family, const std::array<std::uint32_t, 4>& address, unsigned uid,
             Listeners& found) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (family == AF_INET) {
    if (address[0] == loopback) found.exact.push_back(uid);
    if (address[0] == 0) found.any.push_back(uid);
    return;
  }
  const bool zero_prefix = address[0] == 0 && address[1] == 0;
  if (zero_prefix && address[2] == htonl(0x0000FFFF) && address[3] == loopback)
    found.exact.push_back(uid);
  if (zero_prefix && address[2] == 0 && address[3] == 0) found.any.push_back(uid);
}

// One netlink socket of the socket diagnostics, closed with the object.
class DiagnosticsSocket {
 public:
  DiagnosticsSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~DiagnosticsSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  DiagnosticsSocket(const DiagnosticsSocket&) = delete;
  DiagnosticsSocket& operator=(const DiagnosticsSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Adds the TCP listeners of `family` on `port` as the kernel lists them; false when it cannot.
// Asked for the listening state alone, the kernel walks only its table of listeners.
bool diagnose(int fd, int family, std::uint16_t port, Listeners& found) {
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  };
  Request request = {};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.sdiag_family = static_cast<std::uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 1u << TCP_LISTEN;
  request.body.id.idiag_sport = htons(port);
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
    return false;
  alignas(nlmsghdr) std::array<char, 16384> buffer;
  for (;;) {
    ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return false;
    int left = static_cast<int>(length);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE) return true;
      if (message->nlmsg_type == NLMSG_ERROR) return false;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (socket->idiag_state != TCP_LISTEN || ntohs(socket->id.idiag_sport) != port) continue;
      std::array<std::uint32_t, 4> address;
      std::memcpy(address.data(), socket->id.idiag_src, sizeof address);
      sort_in(socket->idiag_family, address, socket->idiag_uid, found);
    }
  }
}

}  // namespace

std::vector<unsigned> loopback_listener_uids(std::string_view tcp, std::string_view tcp6,
                                             std::uint16_t port) {
  const std::string loopback = word(INADDR_LOOPBACK);
  const std::string zero = word(0);
  const std::string mapped = zero + zero + word(0x0000FFFF) + loopback;
  Listeners found;
  collect(tcp, loopback, zero, port_text(port), found);
  collect(tcp6, mapped, zero + zero + zero + zero, port_text(port), found);
  return answering(found);
}

std::optional<std::vector<unsigned>> diagnosed_loopback_listener_uids(std::uint16_t port) {
  DiagnosticsSocket socket;
  if (socket.fd() < 0) return std::nullopt;
  Listeners found;
  for (int family : {AF_INET, AF_INET6})
    if (!diagnose(socket.fd(), family, port, found)) return std::nullopt;
  return answering(found);
}

}  // namespace linux_proc

namespace port_owner {
namespace {

std::string read_all(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::vector<unsigned> loopback_listener_uids(std::uint16_t port) {
  if (auto diagnosed = linux_proc::diagnosed_loopback_listener_uids(port)) return *diagnosed;
  return linux_proc::loopback_listener_uids(read_all("/proc/net/tcp"), read_all("/proc/net/tcp6"),
                                            port);
}

std::string account_name(unsigned uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry = {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      !result || !result->pw_name)
    return "";
  return result->pw_name;
}

unsigned current_uid() {
  return static_cast<unsigned>(::geteuid());
}

}  // namespace port_owner
}  // namespace fw
