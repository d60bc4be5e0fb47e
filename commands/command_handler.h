#pragma once
// The shell's named commands, reachable from the page by their plain names: the six of the
// permission, probe and update-restart groups; `agent_key`, `manager_state` and `restart_manager`,
// which only the main window's own interface may call (config/grants.h); and the pair for a version
// installed under the running one (`installed_update`, `restart_for_update`); and
// `startup_problems`, what failed at start without ending the application; `about`, and the saves
// through the desktop's save dialog, `save_text_file` and `save_diagnostics` (commands/saving.h).

#include "framework/app.h"

namespace commands {

// Answers `call` when its name is one of the commands and returns true; returns false for any
// other name (the bridge then answers "Command <name> not found"). Every accepted call is answered
// exactly once: inline commands before this returns, check_node from a blocking worker.
bool handle_command(fw::App& app, fw::Call& call);

}  // namespace commands
