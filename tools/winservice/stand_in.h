#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace ombrix::tools {

// Runs as the service the manager started under `name`: appends "<name> running" to the record once
// running, and "<name> stopped" when asked to stop, after staying stop-pending for `stopDelay` (so a
// caller that does not wait for the stop is seen running ahead of it).
Status serveStandIn(const std::string& name, const std::string& record, std::chrono::milliseconds stopDelay);

}  // namespace ombrix::tools
