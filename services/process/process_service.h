#pragma once
// The process service offered to the page: "process:restart" ends the application through the
// framework's exit request and starts the executable again. The shell lets that exit through only
// while the restart hand-off is armed.

#include "framework/app.h"

namespace services {

fw::Service process_service();

}  // namespace services
