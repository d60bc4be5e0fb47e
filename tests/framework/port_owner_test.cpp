// Who owns the socket that answers on a loopback port: read from the kernel's tables, as written
// there by real sockets of this process, and from sample tables for the cases a test cannot make
// (other accounts, several listeners).

#include "framework/port_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/linux/proc_net.h"

namespace {

using Uids = std::vector<unsigned>;

// Checks the lookup of a listener's account in two ways. The first test builds table text from a
// heading and hand-made rows, asks for port 43120 and compares the uids. The second opens real
// sockets on ports the kernel chooses and puts the same question to three sources, once while the
// socket listens and again after it is closed. The last test turns uids into account names.
const std::string kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kTcp6Heading =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string tcp_line(const char* local, const char* state, unsigned uid) {
  return std::string("   0: ") + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 4242 1\n";
}

std::string tcp6_line(const char* local, const char* state, unsigned uid) {
  return std::string("   0: ") + local + " 00000000000000000000000000000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 4243 1\n";
}

struct TableCase {
  const char* name;
  std::string tcp, tcp6;
  Uids uids;
};

TEST(PortOwner, FindsTheListenerThatAnswersTheLoopbackPort) {
  const TableCase cases[] = {
      {"nothing listens", "", "", {}},
      {"127.0.0.1:43120", tcp_line("0100007F:A870", "0A", 1000), "", {1000}},
      {"a connection, not a listener", tcp_line("0100007F:A870", "01", 1000), "", {}},
      {"another port", tcp_line("0100007F:A871", "0A", 1000), "", {}},
      {"another loopback address", tcp_line("0200007F:A870", "0A", 1000), "", {}},
      {"the v4-mapped address",
       "",
       tcp6_line("0000000000000000FFFF00000100007F:A870", "0A", 65534),
       {65534}},
      {"IPv6 loopback only",
       "",
       tcp6_line("00000000000000000000000001000000:A870", "0A", 65534),
       {}},
      {"every IPv4 address", tcp_line("00000000:A870", "0A", 65534), "", {65534}},
      {"every address",
       "",
       tcp6_line("00000000000000000000000000000000:A870", "0A", 65534),
       {65534}},
      {"the address itself before every address",
       tcp_line("00000000:A870", "0A", 65534) + tcp_line("0100007F:A870", "0A", 1000),
       "",
       {1000}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        fw::linux_proc::loopback_listener_uids(kTcpHeading + c.tcp, kTcp6Heading + c.tcp6, 43120),
        c.uids);
  }
}

std::string file_text(const char* path) {
  std::ifstream in(path);
  // Reads to the end of the stream instead of asking for a size, since files under /proc report a
  // size of 0. A file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Source {
  const char* name;
  std::function<Uids(std::uint16_t)> uids;
};

// Where the answer comes from: the platform operation (the kernel's socket diagnostics), the
// socket diagnostics asked directly, and the socket tables it falls back to: all three agree.
const Source kSources[] = {
    {"the platform operation", fw::port_owner::loopback_listener_uids},
    {"the socket diagnostics",
     [](std::uint16_t port) {
       // Diagnostics that give no answer must not look like an empty list, which is the right
       // answer after the close, so they become a uid list that matches neither expectation.
       return fw::linux_proc::diagnosed_loopback_listener_uids(port).value_or(Uids{4242});
     }},
    {"the socket tables",
     [](std::uint16_t port) {
       // The tables are read afresh on each call, because the socket is closed between the two
       // rounds of questions.
       return fw::linux_proc::loopback_listener_uids(file_text("/proc/net/tcp"),
                                                     file_text("/proc/net/tcp6"), port);
     }},
};

// A socket of this process, listening on 127.0.0.1, on the v4-mapped address or on every address,
// shows as this account's; closed, nothing does.
TEST(PortOwner, ReadsThisProcessesOwnListeners) {
  struct Bound {
    int family;
    const char* address;
  };
  const Bound addresses[] = {{AF_INET, "127.0.0.1"},
                             {AF_INET6, "::ffff:127.0.0.1"},
                             {AF_INET, "0.0.0.0"},
                             {AF_INET6, "::"}};
  for (const Bound& bound : addresses) {
    SCOPED_TRACE(bound.address);
    int fd = ::socket(bound.family, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port stays 0 and bind lets the kernel pick a free one.
    sockaddr_storage address{};
    socklen_t length;
    if (bound.family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, bound.address, &v4->sin_addr), 1);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, bound.address, &v6->sin6_addr), 1);
      length = sizeof *v6;
    }
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Overwrites the requested address with the bound one, which now carries the chosen port.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto port =
        ntohs(bound.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);

    for (const Source& source : kSources) {
      SCOPED_TRACE(source.name);
      EXPECT_EQ(source.uids(port), Uids{fw::port_owner::current_uid()});
    }
    ::close(fd);
    for (const Source& source : kSources) {
      SCOPED_TRACE(source.name);
      EXPECT_EQ(source.uids(port), Uids{});
    }
  }
}

TEST(PortOwner, NamesAccounts) {
  EXPECT_EQ(fw::port_owner::account_name(0), "root");
  // A uid without an account gives an empty name, not an error.
  EXPECT_EQ(fw::port_owner::account_name(4'000'000'000u), "");
}

}  // namespace
