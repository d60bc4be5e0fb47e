// Requests to a real listener on the loopback address: what it answers arrives whole, with the
// request as sent; one that never answers is a time-out, not a wait; no listener is unreachable.
#include "framework/local_http.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace {

using fw::local_http::Answer;

// A listener on a free loopback port that reads one request and answers it with `reply`, or
// keeps the connection open without a word while `reply` is empty.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  void serve() {
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    if (!reply_.empty()) ::write(client, reply_.data(), reply_.size());
    while (reply_.empty() && !stop_ && ::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `request` and runs the main loop until it is answered (or ten seconds have passed).
std::optional<Answer> send_and_wait(const fw::local_http::Request& request) {
  std::optional<Answer> answer;
  fw::local_http::send(request, [&answer](Answer a) { answer = std::move(a); });
  gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
  return answer;
}

TEST(LocalHttpTest, AnAnswerArrivesWholeWithTheRequestAsSent) {
  const std::string body = "{\"error\":\"已占\"}";
  OneShotServer server(
      "HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  fw::local_http::Request request;
  request.method = "POST";
  request.port = server.port();
  request.path = "/api/agent/reconnect";
  request.headers = {{"Authorization", "Bearer k"}};
  request.body = "{}";
  auto answer = send_and_wait(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, Answer::Outcome::Answered) << answer->error;
  EXPECT_EQ(answer->status, 409u);
  EXPECT_EQ(answer->body, body);
  const std::string& sent = server.request();
  EXPECT_EQ(sent.rfind("POST /api/agent/reconnect HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer k\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
      << sent;
}

TEST(LocalHttpTest, ASilentListenerIsATimeOutAndNoListenerIsUnreachable) {
  std::uint16_t closed_port = 0;
  {
    OneShotServer silent("");
    fw::local_http::Request request;
    request.port = silent.port();
    request.timeout = std::chrono::milliseconds(300);
    auto answer = send_and_wait(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->outcome, Answer::Outcome::TimedOut);
    closed_port = silent.port();
  }
  fw::local_http::Request request;
  request.port = closed_port;  // its listener is gone
  auto answer = send_and_wait(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, Answer::Outcome::Unreachable);
  EXPECT_FALSE(answer->error.empty());
}

}  // namespace
