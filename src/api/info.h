// "GET /v1/info": what the box is, how the cable is addressed, and how its host, driver, settings,
// updates and sharing stand, as one JSON object.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "http/handler.h"
#include "shared/boxsettings.h"
#include "shared/config.h"
#include "status/power.h"
#include "updates/release.h"

namespace ombrix::api {

// Where each member comes from; the composition root fills in the owning subsystems' operations.
struct infoSources {
  std::function<std::string()> hostName;
  std::function<std::string()> hostVersion;  // the host version that supervision runs
  std::function<Result<json::object>(const Context&)> hostHealth;
  std::function<std::string()> windowsVersion;
  std::function<bool()> gamepadDriverInstalled;
  std::function<std::vector<status::wakeAdapter>(const Config&)> wakeAdapters;
  std::function<boxSettings()> settings;
  std::function<updates::updateStatus()> updateStatus;
  std::function<json::object()> sharing;
};

struct infoParts {
  const Config& cfg;
  infoSources from;
};

// The whole request, the host's health check (2 s of its own) included.
inline constexpr std::chrono::seconds kInfoDeadline{3};

// The reply object, members in ascending key order.
json::object boxInfo(const infoParts& p, const Context& request);

// GET /v1/info: always 200.
void handleInfo(const infoParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::api
