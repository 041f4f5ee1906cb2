// The agent's error note: the last error, logged as "error: ..." only when it differs from the one before.
#pragma once

#include <mutex>
#include <string>

#include "base/logger.h"

namespace ombrix {

class errorNote {
 public:
  explicit errorNote(Logger& log) : log_(log) {}
  errorNote(const errorNote&) = delete;
  errorNote& operator=(const errorNote&) = delete;

  void note(const std::string& message);
  std::string last() const;

 private:
  Logger& log_;
  mutable std::mutex mu_;
  std::string last_;  // mu_
};

}  // namespace ombrix
