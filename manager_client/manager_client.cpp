#include "manager_client/manager_client.h"

#include <memory>
#include <utility>

#include "commands/agent_key.h"
#include "manager/agent_port.h"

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
  if (key_state && key_state->awaited()) return done(not_sent("the manager's key is awaited"));
  if (auto refusal = manager::agent_port_refusal()) return done(not_sent(*refusal));
  auto key = commands::read_agent_key(commands::agent_key_path());
  if (!key.ok()) return done(not_sent(key.error()));

  fw::local_http::Request http;
  http.method = request.method;
  http.port = manager::kAgentServicePort;
  http.path = request.path;
  http.headers = {{"Authorization", "Bearer " + key.value()}};
  http.body = request.body;
  http.timeout = request.timeout;
  fw::local_http::send(http, std::move(done));
}

}  // namespace manager_client
