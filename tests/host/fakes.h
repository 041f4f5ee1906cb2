// Test doubles shared by the host tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace ombrix::testing {

class captureLog final : public Logger {
 public:
  void writeLine(std::string_view message) override {
    std::lock_guard lock(mu);
    lines.emplace_back(message);
  }
  // Hands over the lines gathered so far and empties the log under one lock, so a line written
  // meanwhile is neither lost nor returned twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

}  // namespace ombrix::testing
