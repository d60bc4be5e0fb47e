#pragma once
// The desktop's proxy for the Agent's server, given to the manager: its environment carries no
// proxy variables, and only the console sees the desktop's settings. The manager is asked which
// address it wants an answer for (the request is held until one is wanted: the saved server
// address, or a new one about to be paired with, in the mode that follows the system); the
// console asks the desktop's resolver about it and posts the answer. A new manager (its key
// written into the Agent's folder) is asked afresh.

#include "framework/app.h"

namespace system_proxy {

// Starts following, for the rest of the application's life. Call it once, from the set-up step.
void follow(fw::App& app);

}  // namespace system_proxy
