#include "core/agent.h"

namespace ombrix {

std::unique_ptr<agent> newAgent(Logger& log, Config cfg) {
  agentOps ops;
  // Each subsystem puts its operations in here as it is built.
  return std::make_unique<agent>(log, std::move(cfg), std::move(ops));
}

}  // namespace ombrix
