// Ending leftover processes of the agent's own executable (and, for the host, of other paths).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "platform/process_list.h"

namespace ombrix {

using pathTest = std::function<bool(std::string_view fullPath)>;
// Given the words of a process's command line after the program's name.
using argumentsTest = std::function<bool(const std::vector<std::string>& args)>;

// Ends every other process whose full executable path passes the test and, when an arguments test is
// given and the process's arguments can be read, whose arguments pass it; logs each one.
void endProcesses(Logger& log, const pathTest& test, const argumentsTest& argsTest = {});
void endProcesses(Logger& log, const pathTest& test, const platform::processTableOps& table, uint32_t ownPid,
                  const argumentsTest& argsTest = {});
// True for the agent's roles that keep running: the agent itself (no command, or "run") and its helper.
// The one-off commands that a person or Explorer runs ("install", "uninstall", "version", "sendto")
// are not left over: "install" in particular is still about to report when the service it started
// comes up and looks for leftovers.
bool leftoverRole(const std::vector<std::string>& args);
// Passes the agent's own path in any letter case and its ".old" copies left by an update.
pathTest staleProcessTest(std::string ownPath);
// Ends the agents and helpers running from the agent's own path (any letter case) or its ".old" copies.
void endStaleProcesses(Logger& log);

}  // namespace ombrix
