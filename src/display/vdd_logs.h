// The tails of the driver's newest log files, as the log endpoint shows them.
#pragma once

#include <cstddef>
#include <string>

namespace ombrix::display {

inline constexpr size_t kVddLogFiles = 3;
inline constexpr size_t kVddLogLines = 200;
// Only the end of a log file is read; a longer file shows fewer lines.
inline constexpr size_t kVddLogTailBytes = 1u << 20;

// *.log and *.txt in the folder and one folder level down, newest first; the last lines of the three
// newest, each under "===== " and its path.
std::string readVddLogTails(const std::string& folder);

}  // namespace ombrix::display
