// The log sections of the diagnostics report: the last lines of a log, with lines that may hold a
// password hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::status {

// Only the last 2 MiB of a log are read, whatever its size.
inline constexpr uint64_t kLogTailWindow = 2u << 20;
// A longer line ends the section; the line buffer grows to this from kLineBufferStart.
inline constexpr size_t kMaxLogLine = 1u << 20;
inline constexpr size_t kLineBufferStart = 64u << 10;

inline constexpr std::string_view kHiddenLine = "(line hidden: may contain a password)";

// The line, or kHiddenLine when it mentions a password in any letter case.
std::string redact(std::string_view line);

// Appends "\n===== title (path) =====\n" and the file's last `keep` lines through redact, or
// "(not available: <error>)" when the file cannot be opened.
void appendTail(std::string& report, std::string_view title, const std::string& path, size_t keep);

// Splits a byte stream into lines: a line feed ends a line, a carriage return before it is dropped, the
// last line needs none. Stops, without a notice, at a read error (after the partial line read so far)
// or at a line that does not fit in kMaxLogLine bytes with its line feed.
class lineScanner {
 public:
  using reader = std::function<Result<size_t>(std::span<char>)>;
  explicit lineScanner(reader read) : read_(std::move(read)) {}

  // The next line, or false at the end.
  bool next(std::string& line);
  // How large the buffer has grown.
  size_t bufferSize() const { return buf_.size(); }

 private:
  reader read_;
  std::string buf_;
  size_t start_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool stopped_ = false;
};

}  // namespace ombrix::status
