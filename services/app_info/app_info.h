#pragma once
// The application's identity for the page: version, name and identifier from the settings.

#include "framework/app.h"

namespace services {

// The service "app" with the operations version, name and identifier, each answering a text.
fw::Service app_info_service();

}  // namespace services
