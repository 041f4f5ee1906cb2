// The run command: the agent in the console until an interrupt or termination request.
#pragma once

#include "core/service.h"

namespace ombrix::core {

// Returns the exit code: 0 after a signal, 1 when the configuration cannot be loaded.
int runConsole(const agentStartup& startup);

}  // namespace ombrix::core
