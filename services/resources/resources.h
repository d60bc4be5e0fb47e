#pragma once
// Handles that the page holds for native objects (an offered update, a downloaded archive).

#include "framework/app.h"

namespace services {

// The service "resources" with the operation close: argument `rid`, the handle; answers null.
fw::Service resources_service();

}  // namespace services
