// The Box API endpoints of status and power, and the sleep rule the agent's tick applies.
#pragma once

#include "base/logger.h"
#include "http/handler.h"
#include "shared/boxsettings.h"
#include "shared/error_note.h"
#include "status/status.h"

namespace ombrix {

struct statusEndpointParts {
  Logger& log;
  settingsStore& settings;
  statusSampler& sampler;
};

void handleStatus(const statusEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handleSettings(const statusEndpointParts& p, http::ResponseWriter& w, http::Request& r);
void handlePower(const statusEndpointParts& p, http::ResponseWriter& w, http::Request& r);

struct powerRuleParts {
  Logger& log;
  settingsStore& settings;
  errorNote& errors;
  int& appliedStandby;  // the standby time-out last applied, -1 before the first; tick task only
};

// Never sleep while the Mac is plugged in; otherwise the box's setting. Runs powercfg only on a change.
void applyPower(const powerRuleParts& p, bool linkUp);

}  // namespace ombrix
