#include "shell/reconnect_on_network_return.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "framework/network_return.h"
#include "manager_client/manager_client.h"

namespace shell {
namespace {

const char* cause_text(fw::NetworkReturn cause) {
  return cause == fw::NetworkReturn::Resumed ? "the system resumed" : "the network is back";
}

void ask_agent_to_reconnect(fw::App& app, fw::NetworkReturn cause) {
  manager_client::Request request;
  request.method = "POST";
  request.path = "/api/agent/reconnect";
  request.timeout = std::chrono::seconds(5);
  manager_client::ask(app, request, [cause](manager_client::Answer answer) {
    if (answer.outcome == manager_client::Answer::Outcome::Answered && answer.status == 200) return;
    // The link then reconnects at its own pace; the page shows why the manager does not answer.
    std::string why = answer.outcome == manager_client::Answer::Outcome::Answered
                          ? "HTTP " + std::to_string(answer.status)
                          : answer.error;
    std::fprintf(stderr,
                 "brindlewood-console: %s, but the Agent cannot be asked to reconnect: %s\n",
                 cause_text(cause), why.c_str());
  });
}

}  // namespace

void reconnect_agent_on_network_return(fw::App& app) {
  fw::watch_network_returns(
      [&app](fw::NetworkReturn cause) { ask_agent_to_reconnect(app, cause); });
}

}  // namespace shell
