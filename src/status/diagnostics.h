// The diagnostics report of "GET /v1/diagnostics": one plain text gathered from every subsystem.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "http/handler.h"
#include "shared/adapter.h"
#include "shared/boxsettings.h"
#include "shared/config.h"
#include "status/power.h"
#include "updates/release.h"

namespace ombrix::status {

// The agent's link fields, copied together.
struct linkView {
  std::optional<adapterInfo> adapter;
  std::string lastErr;
  TimePoint lastLinkUp{};  // the zero time: the link has not come up since the start
};

// Where each piece of the report comes from. The composition root fills in the owning subsystems'
// operations; tests put fakes in. Each source is read once per report, holding its own lock only.
struct diagnosticsSources {
  std::function<std::string()> hostName;
  std::function<std::string()> windowsVersion;
  std::function<std::string()> hostVersion;  // the host version that supervision runs
  std::function<bool()> gamepadDriverInstalled;
  std::function<boxSettings()> settings;
  std::function<updates::updateStatus()> updateStatus;
  std::function<linkView()> link;
  std::function<std::vector<wakeAdapter>(const Config&)> wakeAdapters;
  std::function<std::string(const Context&)> gamepadDriverState;
  std::function<json::object()> hostSnapshot;
  std::function<Result<json::object>(const Context&)> hostHealth;
};

struct diagnosticsParts {
  const Config& cfg;
  TimePoint started;    // the agent's start
  std::string dataDir;  // where the four logs are
  diagnosticsSources from;
};

// The two live probes (controller driver, host health) share this limit.
inline constexpr std::chrono::seconds kDiagnosticsProbeLimit{3};

// The whole report; never fails, every missing piece is said in its line.
std::string diagnosticsReport(const diagnosticsParts& p, const Context& request);

// GET /v1/diagnostics: always 200, text/plain.
void handleDiagnostics(const diagnosticsParts& p, http::ResponseWriter& w, http::Request& r);

}  // namespace ombrix::status
