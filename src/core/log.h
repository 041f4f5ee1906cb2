// The agent's log: agent.log in the data directory, optionally copied to standard output.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "shared/line_log.h"

namespace ombrix::core {

inline constexpr uint64_t kAgentLogLimit = 5242880;  // 5 MiB

// Opens path for appending after moving it to path + ".1" when it is above limit bytes.
openedLog openLoggerAt(const std::string& path, uint64_t limit, std::ostream* console,
                       const Clock& clock = SystemClock::instance());
// agent.log in the data directory; console copies every line to standard output.
openedLog openLogger(bool console);

}  // namespace ombrix::core
