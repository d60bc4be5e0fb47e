/*
 * Checks that the manager's key is ready and access is granted, then passes the request with port
 * and key to the HTTP client; a failed check calls `done` before ask returns.
 */
#include "manager_client/manager_client.h"

#include <memory>
#include <utility>
#include <variant>

#include "commands/agent_key.h"

namespace manager_client {
namespace {

Answer not_sent(std::string why) {
  Answer answer;
  answer.error = std::move(why);
  return answer;
}

}  // namespace

void ask(fw::App& app, const Request& request, std::function<void(Answer)> done) {
  // A manager just started writes its own key; until then the file holds one it refuses.
  auto key_state = app.state<commands::ManagerKey>();
  // Without a registered ManagerKey there is nothing to wait for, and the access check alone
  // decides.
  if (key_state && key_state->awaited()) return done(not_sent("the manager's key is awaited"));
  auto access = commands::service_access();
  if (auto* refused = std::get_if<commands::AccessRefusal>(&access))
    return done(not_sent(std::move(refused->text)));
  auto& granted = std::get<commands::ServiceAccess>(access);

  fw::local_http::Request http;
  http.method = request.method;
  http.port = granted.port;
  http.path = request.path;
  http.headers = {{"Authorization", "Bearer " + granted.key}};
  http.body = request.body;
  http.timeout = request.timeout;
  fw::local_http::send(http, std::move(done));
}

}  // namespace manager_client
