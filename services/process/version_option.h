#pragma once
// The executable's `--version` option.

#include "config/settings.h"

namespace services {

// When the arguments ask for the version, prints "<product name> <version>" and answers true:
// the caller then ends with status 0, before the single-instance check.
bool print_version_if_asked(int argc, char** argv, const config::Settings& settings);

}  // namespace services
