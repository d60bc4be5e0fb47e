#pragma once
// The platform operations the interface may call, compiled in. A call is named
// "<service>:<operation>" and runs only when a grant matches the calling window's label and the
// page is the embedded interface.

#include <cstddef>
#include <string_view>

namespace config {

bool is_granted(std::string_view call_name, std::string_view window_label, bool local_content);

// Shell commands answer any window that shows the embedded interface, except those bound to the
// main window: `agent_key` hands out the key of the Agent's local service, `manager_state` and
// `restart_manager` report and start the Agent's manager, `save_diagnostics` and
// `save_text_file` write files where the user chooses.
bool is_command_allowed(std::string_view command, std::string_view window_label,
                        bool local_content);

// How many operations the list grants.
std::size_t granted_operation_count();

}  // namespace config
