#include "services/process/process_service.h"

namespace services {
namespace {

// Operations run on the main thread, where the framework decides an exit request at once. When
// the exit goes through, the event loop runs no further task: the task queued below never runs,
// and the call stays unanswered while the process makes way for the new version. When the shell
// keeps the application running, the task runs and tells the page that nothing restarted.
void restart(fw::App& app, fw::Call& call) {
  app.restart();
  app.spawn_blocking([&app, reply = call.reply] {
    app.post([reply] {
      reply.fail("The application did not restart: the request to exit was refused.");
    });
  });
}

}  // namespace

fw::Service process_service() {
  return {"process", {{"restart", restart}}};
}

}  // namespace services
