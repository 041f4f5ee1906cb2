// The Box API endpoints of the updates, over the agent's parts they use.
#pragma once

#include <functional>
#include <string>

#include "base/logger.h"
#include "http/handler.h"
#include "shared/config.h"
#include "updates/updater.h"

namespace ombrix::updates {

struct endpointParts {
  Logger& log;
  const Config& cfg;
  updater& updates;
  // What is installed beside the agent; the real probes unless a test puts its own in.
  std::function<std::string()> installedHostVersion = defaultInstalledHostVersion;
  std::function<bool()> gamepadDriverInstalled = defaultGamepadDriverInstalled;

  static std::string defaultInstalledHostVersion();
  static bool defaultGamepadDriverInstalled();
};

inline constexpr std::chrono::seconds kCheckEndpointTimeout{30};

// GET /v1/updates
void handleCheckUpdates(const endpointParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::updates
