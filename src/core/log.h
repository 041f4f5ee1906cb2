// The agent's log: agent.log in the data directory, optionally copied to standard output.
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
#include "base/logger.h"
#include "platform/append_file.h"

namespace ombrix::core {

inline constexpr uint64_t kAgentLogLimit = 5242880;  // 5 MiB

// Where a log file is moved aside once it grows above its limit.
struct logRotation {
  std::string path;     // the file being written; the previous generation is path + ".1"
  uint64_t limit = 0;   // bytes
  uint64_t size = 0;    // the file's size when it was opened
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

// Opens path for appending after moving it to path + ".1" when it is above limit bytes.
openedLog openLoggerAt(const std::string& path, uint64_t limit, std::ostream* console,
                       const Clock& clock = SystemClock::instance());
// agent.log in the data directory; console copies every line to standard output.
openedLog openLogger(bool console);

}  // namespace ombrix::core
