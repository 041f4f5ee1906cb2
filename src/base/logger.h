// The line logger every part of the system logs through.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

// One operation, Printf, taking a format (fmt syntax: "{}" for a value) and its arguments.
// Implementations write each line whole, even from many threads.
class Logger {
 public:
  virtual ~Logger() = default;

  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    writeLine(fmt::format(format, std::forward<Args>(args)...));
  }

  // Writes one message; the logger adds the date, the time and a final line feed when missing.
  virtual void writeLine(std::string_view message) = 0;
};

}  // namespace ombrix
