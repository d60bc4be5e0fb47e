#include "framework/exit_intent.h"

#include "framework/app.h"

namespace fw {

void restart_for_real(App& app) {
  if (auto intent = app.state<ExitIntent>()) intent->value.store(true);
  app.restart();
}

}  // namespace fw
