#pragma once
// Results of the update steps: a value, or the failure text shown to the user.

#include <variant>

#include "framework/result.h"

namespace updater {

template <class T>
using Result = fw::Result<T>;
using fw::Failure;

// The outcome of a step that has no value of its own.
using Status = fw::Result<std::monostate>;
inline Status succeeded() {
  return std::monostate{};
}

}  // namespace updater
