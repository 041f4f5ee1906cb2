// A function of a loaded module, found by its name.
#pragma once

#include <windows.h>

#include <utility>

namespace ombrix::platform {

// Null when the module is missing or does not export the name.
template <class F>
F moduleFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // Through the generic function type, which may be cast to any other.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A function found by its name when the record holding it is made; F is the type of the system's own
// declaration. It tests false when the module is missing or does not export the name.
template <class F>
class loadedFunction {
 public:
  loadedFunction(HMODULE module, const char* name) : f_(moduleFunction<F>(module, name)) {}
  explicit operator bool() const { return f_ != nullptr; }
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return f_(std::forward<Args>(args)...);
  }

 private:
  F f_;
};

// A record of loaded functions, made on first use and kept for the process's life.
template <class Record>
const Record& loadedOnce() {
  static const Record r;
  return r;
}

}  // namespace ombrix::platform
