// The agent's controller readout: the four XInput slots as Windows reports them to the service.
#pragma once

#include "http/handler.h"
#include "status/debug.h"

namespace ombrix::status {

// 200 {"controllers": [four slots]}, or 500 with the loader's text.
void handleDebugXInput(const debugParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::status
