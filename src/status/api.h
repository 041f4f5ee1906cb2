// The Box API endpoints of status and power, and the sleep rule the agent's tick applies.
#pragma once

#include "base/context.h"
#include "base/logger.h"
#include "http/handler.h"
#include "shared/boxsettings.h"
#include "shared/error_note.h"
#include "status/power.h"
#include "status/status.h"

namespace ombrix::status {

struct endpointParts {
  Logger& log;
  settingsStore& settings;
  statusSampler& sampler;
  powerOps power;
};

void handleStatus(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleSettings(const endpointParts& p, http::ResponseWriter& w, http::Request& r);
void handlePower(const endpointParts& p, http::ResponseWriter& w, http::Request& r);

struct powerRuleParts {
  Logger& log;
  settingsStore& settings;
  errorNote& errors;
  int& appliedStandby;  // the standby time-out last applied, -1 before the first; tick task only
  powerOps power;
};

// Never sleep while the Mac is plugged in; otherwise the box's setting. Runs powercfg only on a change.
void applyPower(const powerRuleParts& p, const Context& ctx, bool linkUp);

}  // namespace ombrix::status
