/*
 * Stores the exit intent before requesting the restart, whose exit request depends on it.
 */
#include "framework/exit_intent.h"

#include "framework/app.h"

namespace fw {

void intend_exit(App& app) {
  if (auto intent = app.state<ExitIntent>()) intent->value.store(true);
}

void restart_for_real(App& app) {
  intend_exit(app);
  app.restart();
}

}  // namespace fw
