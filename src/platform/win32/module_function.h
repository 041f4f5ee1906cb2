// A function of a loaded module, found by its name.
#pragma once

#include <windows.h>

namespace ombrix::platform {

// Null when the module is missing or does not export the name.
template <class F>
F moduleFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // Through the generic function type, which may be cast to any other.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The same, into f, its type taken from f.
template <class F>
void loadModuleFunction(F& f, HMODULE module, const char* name) {
  f = moduleFunction<F>(module, name);
}

}  // namespace ombrix::platform
