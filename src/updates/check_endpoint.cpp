// GET /v1/updates: what is installed, what is newer, and the latest check.
#include "base/version.h"
#include "host/host_version.h"
#include "http/write_json.h"
#include "updates/api.h"
#include "updates/gamepad_driver.h"

namespace ombrix::updates {

std::string endpointParts::defaultInstalledHostVersion() { return host::installedHostVersion(); }
bool endpointParts::defaultGamepadDriverInstalled() { return updates::gamepadDriverInstalled(); }

void handleCheckUpdates(const endpointParts& p, http::ResponseWriter& w, http::Request& r) {
  // The 30 seconds limit the check alone, since it is the only call given ctx; the probes for the
  // host and the driver run without a limit.
  auto [ctx, cancel] = withTimeout(r.ctx, kCheckEndpointTimeout);
  ScopedCancel cancelOnReturn(cancel);
  latestReleases latest = p.updates.check(ctx, r.queryValue("force") == "1");

  std::string hostVersion = p.installedHostVersion();
  json::object installed;
  installed["agent"] = std::string(kAgentVersion);
  installed["host"] = hostVersion;
  // The probe answers only yes or no, so there is no version to report; without the driver the key
  // is left out.
  if (p.gamepadDriverInstalled()) installed["gamepad"] = "installed";

  json::object available;
  // A component appears here only when a release was found and is newer, so a missing key can mean
  // either up to date or not found.
  if (latest.Agent && newerVersion(latest.Agent->Version, kAgentVersion)) available["agent"] = latest.Agent->Version;
  if (latest.Host && newerVersion(latest.Host->Version, hostVersion)) available["host"] = latest.Host->Version;

  json::object reply;
  reply["installed"] = std::move(installed);
  reply["available"] = std::move(available);
  reply["latest"] = toJSON(latest);
  reply["can_update"] = !p.cfg.UpdateFeed.empty();
  writeJSON(w, 200, reply);
}

}  // namespace ombrix::updates
