// The log file writer shared by the agent's log and the helper's: whole stamped lines, secrets hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/logger.h"
#include "platform/append_file.h"

namespace ombrix {

// Where a log file is moved aside once it grows above its limit.
struct logRotation {
  std::string path;     // the file being written; the previous generation is path + ".1"
  uint64_t limit = 0;   // bytes
  uint64_t size = 0;    // the file's size when it was opened
  // When set, run before the file is opened again after the move (the helper's makes it private); a
  // failure leaves the file closed.
  std::function<Status(const std::string&)> prepare;
};

// Lines of "YYYY/MM/DD HH:MM:SS message\n" in local time, each written whole.
class lineLogger final : public Logger {
 public:
  // file may be closed (its side then discards everything); console may be null.
  lineLogger(platform::appendFile file, std::ostream* console, const Clock& clock = SystemClock::instance());
  // The same, moving the file to its ".1" name before a line when it has grown above the limit, so
  // that a chatty run cannot fill the disk.
  lineLogger(platform::appendFile file, logRotation rotation, std::ostream* console,
             const Clock& clock = SystemClock::instance());
  void writeLine(std::string_view message) override;
  // Closes the file; later lines reach only the console.
  void close();

 private:
  void rotateLocked();

  std::mutex mu_;
  platform::appendFile file_;
  std::optional<logRotation> rotation_;
  std::ostream* console_;
  const Clock& clock_;
};

struct openedLog {
  std::shared_ptr<lineLogger> log;
  std::function<void()> close;
};

}  // namespace ombrix
