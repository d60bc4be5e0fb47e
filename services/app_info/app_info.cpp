/*
 * Answers the page's questions about the application's identity through one handler maker, which
 * is given a pointer to the settings field to read.
 */
#include "services/app_info/app_info.h"

#include <string>

namespace services {
namespace {

using Operation = std::function<void(fw::App&, fw::Call&)>;
using IdentityText = std::string config::Identity::*;

Operation answer_with(IdentityText field) {
  // The field is captured, not its text, so each call reads the settings afresh.
  return [field](fw::App& app, fw::Call& call) { call.reply.ok(app.settings().identity.*field); };
}

}  // namespace

fw::Service app_info_service() {
  fw::Service service{"app", {}};
  service.operations.emplace("version", answer_with(&config::Identity::version));
  service.operations.emplace("name", answer_with(&config::Identity::product_name));
  service.operations.emplace("identifier", answer_with(&config::Identity::identifier));
  return service;
}

}  // namespace services
