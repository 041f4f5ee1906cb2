// Ending leftover processes of the agent's own executable (and, for the host, of other paths).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "platform/process_list.h"

namespace ombrix {

using pathTest = std::function<bool(std::string_view fullPath)>;

// Ends every other process whose full executable path passes the test, logging each one.
void endProcesses(Logger& log, const pathTest& test);
void endProcesses(Logger& log, const pathTest& test, platform::processTable& table, uint32_t ownPid);
// Passes the agent's own path in any letter case and its ".old" copies left by an update.
pathTest staleProcessTest(std::string ownPath);
// Ends processes running from the agent's own path (any letter case) or its ".old" copies.
void endStaleProcesses(Logger& log);

}  // namespace ombrix
