#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/agent_folder.h"
#include "framework/local_socket.h"

namespace fw::single_instance {
namespace {

using Json = nlohmann::json;

// A request is one JSON line of at most this many bytes; request_line() keeps within it.
constexpr std::size_t kMaxMessage = 64 * 1024;
// An ending instance may take a few seconds to stop the Agent manager.
constexpr auto kPatience = std::chrono::seconds(10);

Failure os_failure(const std::string& what, int err = errno) {
  return Failure{what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")"};
}

// Creates the missing folders above `dir`, each 0700 (the user's own state folder and its parents).
void create_parents(const std::filesystem::path& dir) {
  std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir || access(parent.c_str(), F_OK) == 0) return;
  create_parents(parent);
  mkdir(parent.c_str(), 0700);
}

// The folder must be ours alone: created 0700, or an existing one owned by us, made 0700.
Result<std::string> ensure_private_dir(const std::string& dir) {
  create_parents(dir);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("cannot create " + dir);
  struct stat st = {};
  if (lstat(dir.c_str(), &st) != 0) return os_failure("cannot inspect " + dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return Failure{"the instance folder " + dir + " is not a private folder of this user"};
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0)
    return os_failure("cannot protect " + dir);
  return dir;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = local_socket::send_some(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the first line feed.
bool read_line(int fd, std::string& line) {
  char buf[4096];
  line.clear();
  while (line.size() < kMaxMessage) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
  }
  return false;
}

// Hands the launch to the running instance: true once it has taken it. False while it does not
// listen (it is starting up, or ending).
bool hand_over(const sockaddr_un& addr, const std::string& message) {
  int fd = local_socket::open();
  if (fd < 0) return false;
  set_timeouts(fd, 5);
  std::string answer;
  bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
               write_all(fd, message) && read_line(fd, answer) && answer == "ok";
  close(fd);
  return taken;
}

Result<int> listen_on(const std::string& socket_path) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return Failure{"instance socket path too long"};
  unlink(socket_path.c_str());  // left behind by an instance that ended without clean-up
  int fd = local_socket::open();
  if (fd < 0) return os_failure("cannot create a socket");
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    auto failure = os_failure("cannot listen on " + socket_path);
    close(fd);
    return failure;
  }
  return fd;
}

bool usable_token(const std::string& token) {
  return !token.empty() && token.size() <= kMaxLauncherToken;
}

// The request as one line within kMaxMessage. A token over kMaxLauncherToken is dropped (the
// window is still shown, without the launcher's focus permission); should the line still not fit
// (a working directory written out at many times its length), the tokens go first, then the
// directory, then repeated arguments: what the running instance acts on always arrives.
std::string request_line(const Request& request) {
  auto line = [&](bool tokens, bool cwd, bool repeats) {
    std::vector<std::string> args;
    for (const std::string& a : request.args)
      if (repeats || std::find(args.begin(), args.end(), a) == args.end()) args.push_back(a);
    Json message{{"args", args}, {"cwd", cwd ? request.cwd : ""}};
    if (tokens && usable_token(request.activation_token))
      message["activation_token"] = request.activation_token;
    if (tokens && usable_token(request.startup_id)) message["startup_id"] = request.startup_id;
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  };
  struct Kept {
    bool tokens, cwd, repeats;
  };
  std::string text;
  for (Kept kept : {Kept{true, true, true}, Kept{false, true, true}, Kept{false, false, true},
                    Kept{false, false, false}}) {
    text = line(kept.tokens, kept.cwd, kept.repeats);
    if (text.size() <= kMaxMessage) break;
  }
  return text;
}

std::string string_field(const Json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool parse_request(const std::string& line, Request& request) {
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return false;
  if (auto it = message.find("args"); it != message.end() && it->is_array())
    for (const Json& a : *it)
      if (a.is_string()) request.args.push_back(a.get<std::string>());
  request.cwd = string_field(message, "cwd");
  request.activation_token = string_field(message, "activation_token");
  request.startup_id = string_field(message, "startup_id");
  for (std::string* token : {&request.activation_token, &request.startup_id})
    if (!usable_token(*token)) token->clear();
  return true;
}

// A launch whose request is still arriving. Each has its own deadline, and all are read as their
// bytes come: a peer that trickles holds up no other.
struct Peer {
  int fd;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

constexpr std::size_t kMaxPeers = 16;

void drop(std::vector<Peer>& peers, std::size_t i) {
  close(peers[i].fd);
  peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
}

void admit(int listen_fd, std::vector<Peer>& peers) {
  int client = local_socket::accept_client(listen_fd);
  if (client < 0) return;
  if (!local_socket::peer_is_same_user(client) ||
      fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK) != 0) {
    close(client);
    return;
  }
  if (peers.size() >= kMaxPeers) drop(peers, 0);  // the oldest has had the most time
  peers.push_back({client, {}, std::chrono::steady_clock::now() + kRequestPatience});
}

// Reads what `peer` has sent. True when it is done with: answered, gone, or over-long.
bool read_from(Peer& peer, const Handler& handler) {
  char buf[4096];
  ssize_t n = recv(peer.fd, buf, sizeof buf, 0);
  if (n < 0) return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
  if (n == 0) return true;
  peer.received.append(buf, static_cast<std::size_t>(n));
  auto nl = peer.received.find('\n');
  if (nl == std::string::npos) return peer.received.size() >= kMaxMessage;
  peer.received.resize(nl);
  Request request;
  if (!parse_request(peer.received, request)) return true;
  write_all(peer.fd, "ok\n");  // three bytes into an empty socket buffer: never blocks
  handler(std::move(request));
  return true;
}

int poll_timeout(const std::vector<Peer>& peers) {
  if (peers.empty()) return -1;
  auto first = peers.front().deadline;
  for (const Peer& p : peers) first = std::min(first, p.deadline);
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

void serve(int listen_fd, const Handler& handler) {
  std::vector<Peer> peers;
  for (;;) {
    std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
    for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), poll_timeout(peers)) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the instance stopped listening
    // Peers first, by their place in `fds`, before admitting shifts the list.
    for (std::size_t i = fds.size() - 1; i >= 1; --i) {
      if (fds[i].revents != 0 && read_from(peers[i - 1], handler)) drop(peers, i - 1);
    }
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = peers.size(); i-- > 0;)
      if (peers[i].deadline <= now) drop(peers, i);
    if (fds[0].revents & POLLIN) admit(listen_fd, peers);
  }
  while (!peers.empty()) drop(peers, peers.size() - 1);
}

// The user's own state folder: $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::filesystem::path user_state_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return state;
  return config::home_folder() / ".local" / "state";  // the home the Agent's folder is in
}

// Tries the running instance while it holds the lock, up to the patience: true once it has taken
// the request; false when the lock came free (it ended), with `lock_fd` then locked by us.
Result<bool> hand_over_while_locked(int lock_fd, const sockaddr_un& addr,
                                    const std::string& message, const std::string& socket_path) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) return os_failure("cannot lock the instance lock", err);
    if (hand_over(addr, message)) return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return Failure{"the running instance does not answer on " + socket_path};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::string private_dir(const std::string& app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/" + app_id;
  return (user_state_dir() / app_id).string();
}

Result<Launch> acquire(const std::string& app_id, const Request& request) {
  auto dir = ensure_private_dir(private_dir(app_id));
  if (!dir.ok()) return Failure{dir.error()};
  std::string lock_path = dir.value() + "/instance.lock";
  std::string socket_path = dir.value() + "/instance.sock";
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return Failure{"instance socket path too long"};

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return os_failure("cannot open " + lock_path);
  // Whoever holds the lock is the running instance. While it starts up or ends it does not
  // listen: keep trying both, so that a launch during its end becomes the next instance.
  auto handed = hand_over_while_locked(lock_fd, addr, request_line(request), socket_path);
  if (!handed.ok() || handed.value()) {
    close(lock_fd);
    if (!handed.ok()) return Failure{handed.error()};
    return Launch{false, {}};
  }
  auto fd = listen_on(socket_path);
  if (!fd.ok()) {
    close(lock_fd);
    return Failure{fd.error()};
  }
  return Launch{true, {lock_fd, fd.value(), socket_path}};
}

Result<bool> notify(const std::string& app_id, const Request& request) {
  std::string dir = private_dir(app_id);
  std::string socket_path = dir + "/instance.sock";
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return Failure{"instance socket path too long"};
  struct stat st = {};
  if (lstat(dir.c_str(), &st) != 0) return false;  // never started here
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return Failure{"the instance folder " + dir + " is not a private folder of this user"};
  int lock_fd = open((dir + "/instance.lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd < 0) return false;
  auto handed = hand_over_while_locked(lock_fd, addr, request_line(request), socket_path);
  close(lock_fd);  // also lets go of the lock if it was free: nothing runs, nothing starts
  return handed;
}

Result<bool> listen(const Instance& instance, Handler handler) {
  // The thread works on a descriptor of its own, which it closes when it ends: the instance's may
  // be closed and its number reused (by a new instance in the same process) while the thread
  // still runs. Shutting the socket down, through either descriptor, ends the thread.
  int fd = fcntl(instance.listen_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return os_failure("cannot listen for later launches");
  std::thread([fd, handler = std::move(handler)] {
    serve(fd, handler);
    close(fd);
  }).detach();
  return true;
}

void stop_listening(Instance& instance) {
  if (instance.listen_fd < 0) return;
  shutdown(instance.listen_fd, SHUT_RDWR);  // wakes the listener thread
  close(instance.listen_fd);
  unlink(instance.socket_path.c_str());
  instance.listen_fd = -1;
}

void release(Instance& instance) {
  stop_listening(instance);
  if (instance.lock_fd >= 0) close(instance.lock_fd);
  instance = {};
}

}  // namespace fw::single_instance
