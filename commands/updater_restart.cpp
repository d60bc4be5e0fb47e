#include "commands/updater_restart.h"

#include "framework/app.h"
#include "framework/exit_intent.h"

namespace commands {

fw::Result<fw::Json> set_exit_intent(fw::App& app, bool intent) {
  auto exit_intent = app.state<fw::ExitIntent>();
  // The set-up step registers it before the page can call; missing means a wiring fault.
  if (!exit_intent) return fw::Failure{"state not managed for field `ExitIntent`"};
  exit_intent->value.store(intent);
  return fw::Json(nullptr);
}

}  // namespace commands
