// The Box API endpoints of the updates, over the agent's parts they use.
#pragma once

#include "base/logger.h"
#include "http/handler.h"
#include "shared/config.h"
#include "updates/updater.h"

namespace ombrix::updates {

struct endpointParts {
  Logger& log;
  const Config& cfg;
  updater& updates;
};

// GET /v1/updates
void handleCheckUpdates(const endpointParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::updates
