#include "framework/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace fw::shared_library {

Result<void*> open(const char* name) {
  // Local binding: the library's symbols stay out of the global scope, so they cannot stand in
  // for another library's of the same name.
  if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
  const char* why = ::dlerror();
  return Failure{why ? std::string(why) : std::string(name) + ": cannot be loaded"};
}

void* symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace fw::shared_library
