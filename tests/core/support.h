// Shared pieces of the agent core's tests: a temporary folder, a logger that keeps its lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "support/tempdir.h"

namespace ombrix::testing {

// Sets an environment variable for the life of the object.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since the pointer from getenv may become invalid once the variable
    // is set.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~scopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and an empty string have the same
    // effect here.
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ombrix::testing
