#pragma once
// One HTTP request to a service on this machine's loopback address, sent and answered on the main
// loop (framework/linux/local_http.cpp). Never through a proxy: the desktop's proxy settings are
// for the network, and a proxy must not see what is said to a local service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fw::local_http {

struct Request {
  std::string method = "GET";
  std::uint16_t port = 0;  // on 127.0.0.1
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent as application/json when not empty
  std::chrono::milliseconds timeout{5000};
};

struct Answer {
  enum class Outcome {
    Answered,     // `status` and `body` are the service's
    TimedOut,     // no whole answer within the time limit
    Unreachable,  // nothing answered: no listener, the connection reset, a malformed answer
  };
  Outcome outcome = Outcome::Unreachable;
  unsigned status = 0;
  std::string body;
  std::string error;  // what went wrong, for the log, when not answered
};

// Sends `request` and calls `done` on the main thread once, with what came of it. Call it from
// the main thread.
void send(const Request& request, std::function<void(Answer)> done);

}  // namespace fw::local_http
