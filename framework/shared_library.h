#pragma once
// Libraries opened while the program runs rather than at its start (framework/linux/
// shared_library.cpp): a feature that is seldom used does not load its libraries into every
// process. A library once opened stays loaded until the process ends.

#include "framework/result.h"

namespace fw::shared_library {

// Opens the library with that exact name (a soname such as "libz.so.1") and binds all its
// symbols at once. Fails with the system's text when it is missing or cannot be loaded.
Result<void*> open(const char* name);

// The address of `name` in a library `open` answered, or nullptr when it has none.
void* symbol(void* library, const char* name);

}  // namespace fw::shared_library
