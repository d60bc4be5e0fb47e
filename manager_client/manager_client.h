#pragma once
// The console's own requests to its manager's local service: news from the desktop for the Agent,
// and the check that the manager still answers. Each carries the service key, and goes only to a
// listener of this user's, as the page's requests do.

#include <chrono>
#include <functional>
#include <string>

#include "framework/app.h"
#include "framework/local_http.h"

namespace manager_client {

struct Request {
  std::string method = "GET";
  std::string path;
  std::string body;  // JSON, when not empty
  std::chrono::milliseconds timeout{5000};
};

// What came of a request: the service's answer, or why there was none. A port that is not this
// user's, or a key not written yet, is Unreachable with the reason in `error`; nothing is sent.
using Answer = fw::local_http::Answer;

// Sends `request` to the manager and calls `done` on the main thread. Call it from the main thread.
void ask(fw::App& app, const Request& request, std::function<void(Answer)> done);

}  // namespace manager_client
