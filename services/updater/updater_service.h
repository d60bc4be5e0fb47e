#pragma once
// The update service offered to the page: "updater:check", "updater:download" and
// "updater:install" (see docs/bridge.md). Network, verification and installation run on the
// framework's blocking pool; the answers arrive through the call's reply.

#include "framework/app.h"

namespace services {

fw::Service updater_service();

}  // namespace services
