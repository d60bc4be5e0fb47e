// libsoup, which the web view already loads, speaks HTTP on the main loop: no thread waits on a
// request, and a service that hangs costs a timer, not a blocked worker.
#include "framework/local_http.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <utility>

namespace fw::local_http {
namespace {

// One session for every request: it keeps the connection to the local service open between them.
SoupSession* session() {
  static SoupSession* shared = [] {
    SoupSession* created = soup_session_new();
    soup_session_set_proxy_resolver(created, nullptr);  // the loopback address is never proxied
    soup_session_set_timeout(created, 0);               // each request brings its own limit
    return created;
  }();
  return shared;
}

struct Pending {
  std::function<void(Answer)> done;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  guint timer = 0;
  bool timed_out = false;

  ~Pending() {
    if (timer) g_source_remove(timer);
    g_clear_object(&cancellable);
    g_clear_object(&message);
  }
};

gboolean on_time_limit(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->timer = 0;
  pending->timed_out = true;
  g_cancellable_cancel(pending->cancellable);
  return G_SOURCE_REMOVE;
}

void on_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  Answer answer;
  if (bytes) {
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    answer.outcome = Answer::Outcome::Answered;
    answer.status = soup_message_get_status(pending->message);
    answer.body.assign(chars ? chars : "", size);
    g_bytes_unref(bytes);
  } else {
    answer.outcome = pending->timed_out ? Answer::Outcome::TimedOut : Answer::Outcome::Unreachable;
    answer.error = pending->timed_out ? "no answer in time" : error ? error->message : "no answer";
  }
  g_clear_error(&error);
  auto done = std::move(pending->done);
  pending.reset();
  done(std::move(answer));
}

}  // namespace

void send(const Request& request, std::function<void(Answer)> done) {
  std::string url = "http://127.0.0.1:" + std::to_string(request.port) + request.path;
  SoupMessage* message = soup_message_new(request.method.c_str(), url.c_str());
  if (!message) {
    Answer answer;
    answer.error = "not a request: " + request.method + " " + request.path;
    return done(std::move(answer));
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (!request.body.empty()) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message, "application/json", body);
    g_bytes_unref(body);
  }
  auto* pending = new Pending{std::move(done), message, g_cancellable_new()};
  pending->timer =
      g_timeout_add(static_cast<guint>(request.timeout.count()), on_time_limit, pending);
  soup_session_send_and_read_async(session(), message, G_PRIORITY_DEFAULT, pending->cancellable,
                                   on_answered, pending);
}

}  // namespace fw::local_http
