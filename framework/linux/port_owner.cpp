#include "framework/port_owner.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

std::vector<unsigned> loopback_listener_uids(std::string_view tcp, std::string_view tcp6,
                                             std::uint16_t port) {
  const std::string loopback = word(INADDR_LOOPBACK);
  const std::string zero = word(0);
  const std::string mapped = zero + zero + word(0x0000FFFF) + loopback;
  Listeners found;
  collect(tcp, loopback, zero, port_text(port), found);
  collect(tcp6, mapped, zero + zero + zero + zero, port_text(port), found);
  // A socket bound to the address itself takes the connection before one bound to every address.
  return found.exact.empty() ? found.any : found.exact;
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
