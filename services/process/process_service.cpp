#include "services/process/process_service.h"

namespace services {
namespace {

void restart(fw::App& app, fw::Call& call) {
  app.restart();
  // When the exit goes through, the event loop ends and this call is never answered: the page
  // goes away with the process. When the shell refuses the exit, the request has been handled by
  // the time this task runs, and the page must learn that the restart did not happen.
  app.post([reply = call.reply] {
    if (!reply.answered())
      reply.fail("The application did not restart: the request to exit was refused.");
  });
}

}  // namespace

fw::Service process_service() {
  return {"process", {{"restart", restart}}};
}

}  // namespace services
