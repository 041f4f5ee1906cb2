// The Box API's route table: every endpoint of every subsystem, behind the cable-network guard.
#pragma once

#include "api/info.h"
#include "base/logger.h"
#include "display/control.h"
#include "host/api.h"
#include "http/handler.h"
#include "shared/config.h"
#include "shared/helper_slot.h"
#include "status/api.h"
#include "status/diagnostics.h"
#include "updates/api.h"

namespace ombrix::api {

// The agent's parts the endpoints reach; the composition root fills them in from the agent, which
// outlives every handler built from them.
struct routeParts {
  Logger& log;
  const Config& cfg;
  const helperSlot& helper;
  ombrix::host::endpointParts host;
  ombrix::status::endpointParts status;
  ombrix::display::displayDeps display;
  ombrix::updates::endpointParts updates;
  ombrix::status::diagnosticsParts diagnostics;
  infoParts info;
};

http::Handler routes(const routeParts& parts);

}  // namespace ombrix::api
