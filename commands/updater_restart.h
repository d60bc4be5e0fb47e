#pragma once
// The update restart hand-off: arms or disarms the real quit for the coming restart.

#include "framework/call.h"
#include "framework/result.h"

namespace fw {
class App;
}

namespace commands {

// Stores true (prepare) or false (cancel) into the managed ExitIntent and answers null.
fw::Result<fw::Json> set_exit_intent(fw::App& app, bool intent);

}  // namespace commands
