// The composition root: with the route table, the only place that names every subsystem.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "core/agent.h"
#include "http/handler.h"
#include "shared/config.h"

namespace ombrix::core {

// The agent with the real operations of every subsystem in this build, in their start order.
std::unique_ptr<agent> newAgent(Logger& log, Config cfg);

// The other subsystems' parts of an agent with this log, configuration and clock, new and idle.
agentParts newAgentParts(Logger& log, const Config& cfg, const Clock& clock = SystemClock::instance());

// The Box API's routes over the agent's parts; the agent must have been given them.
http::Handler agentRoutes(agent& a);
// The Box API listener serving agentRoutes until ctx ends.
Status serveAgentAPI(agent& a, const Context& ctx);

}  // namespace ombrix::core
