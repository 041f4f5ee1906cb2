// Ending leftover processes of the agent's own executable (and, for the host, of other paths).
#pragma once

#include <functional>
#include <string_view>

#include "base/logger.h"

namespace ombrix {

using pathTest = std::function<bool(std::string_view fullPath)>;

// Ends every other process whose full executable path passes the test, logging each one.
void endProcesses(Logger& log, const pathTest& test);
// Ends processes running from the agent's own path (any letter case) or its ".old" copies.
void endStaleProcesses(Logger& log);

}  // namespace ombrix
