#include "framework/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/local_socket.h"

namespace fw::single_instance {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxMessage = 64 * 1024;
// An ending instance may take a few seconds to stop the Agent manager.
constexpr auto kPatience = std::chrono::seconds(10);

Failure os_failure(const std::string& what, int err = errno) {
  return Failure{what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")"};
}

// The folder must be ours alone: created 0700, or an existing one owned by us, made 0700.
Result<std::string> ensure_private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("cannot create " + dir);
  struct stat st {};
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

void answer_one(int fd, const Handler& handler) {
  set_timeouts(fd, 2);
  std::string line;
  if (!local_socket::peer_is_same_user(fd) || !read_line(fd, line)) return;
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  std::vector<std::string> args;
  if (auto it = message.find("args"); it != message.end() && it->is_array())
    for (const Json& a : *it)
      if (a.is_string()) args.push_back(a.get<std::string>());
  std::string cwd = message.value("cwd", std::string());
  write_all(fd, "ok\n");
  handler(std::move(args), std::move(cwd));
}

}  // namespace

std::string private_dir(const std::string& app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/" + app_id;
  return (std::filesystem::temp_directory_path() / (app_id + "-" + std::to_string(getuid())))
      .string();
}

Result<Launch> acquire(const std::string& app_id, const std::vector<std::string>& args,
                       const std::string& cwd) {
  auto dir = ensure_private_dir(private_dir(app_id));
  if (!dir.ok()) return Failure{dir.error()};
  std::string lock_path = dir.value() + "/instance.lock";
  std::string socket_path = dir.value() + "/instance.sock";
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return Failure{"instance socket path too long"};
  std::string message =
      Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace) +
      "\n";

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return os_failure("cannot open " + lock_path);
  // Whoever holds the lock is the running instance. While it starts up or ends it does not
  // listen: keep trying both, so that a launch during its end becomes the next instance.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) {
      close(lock_fd);
      return os_failure("cannot lock " + lock_path, err);
    }
    if (hand_over(addr, message)) {
      close(lock_fd);
      return Launch{false, {}};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(lock_fd);
      return Failure{"the running instance does not answer on " + socket_path};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto fd = listen_on(socket_path);
  if (!fd.ok()) {
    close(lock_fd);
    return Failure{fd.error()};
  }
  return Launch{true, {lock_fd, fd.value(), socket_path}};
}

void listen(const Instance& instance, Handler handler) {
  std::thread([fd = instance.listen_fd, handler = std::move(handler)] {
    for (;;) {
      int client = local_socket::accept_client(fd);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the socket was closed
      }
      answer_one(client, handler);
      close(client);
    }
  }).detach();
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
