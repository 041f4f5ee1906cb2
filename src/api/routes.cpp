// The Box API's route table, behind the cable-network guard.
#include "api/routes.h"

#include "api/guard.h"
#include "api/user_proxy.h"
#include "http/router.h"
#include "updates/install_api.h"

namespace ombrix::api {

namespace {

template <class Parts>
using endpoint = void (*)(const Parts&, http::ResponseWriter&, http::Request&);

// A handler over the parts of the agent it reaches.
template <class Parts>
http::Handler over(const Parts& parts, endpoint<Parts> handle) {
  return [parts, handle](http::ResponseWriter& w, http::Request& r) { handle(parts, w, r); };
}

}  // namespace

http::Handler routes(const routeParts& parts) {
  http::Router mux;
  auto add = [&](const char* pattern, http::Handler h) {
    if (auto st = mux.handle(pattern, std::move(h)); !st) parts.log.Printf("api: {}", st.error().text());
  };
  const host::endpointParts& hostParts = parts.host;
  const status::endpointParts& statusParts = parts.status;
  const display::displayDeps& displayParts = parts.display;
  const updates::endpointParts& updatesParts = parts.updates;

  // ---------------------------------------------------------------------------------------------
  // THE ROUTE TABLE, in its documented order. Add a route here when its handler exists, at its
  // place in the order, as add("METHOD /v1/path", over(subsystemParts, &subsystem::handleX)); the
  // ones still missing are listed where they go.
  // ---------------------------------------------------------------------------------------------
  add("GET /v1/info", over(parts.info, &handleInfo));
  add("POST /v1/pair", over(hostParts, &host::handlePair));
  add("POST /v1/unpair", over(hostParts, &host::handleUnpair));
  add("POST /v1/unpair-all", over(hostParts, &host::handleUnpairAll));
  // "POST /v1/debug/capture"         handleStartCapture
  // "GET /v1/debug/capture/latest"   handleLatestCapture
  add("GET /v1/debug/displays", over(displayParts, &display::handleDebugDisplays));
  add("GET /v1/debug/host", over(hostParts, &host::handleDebugHost));
  add("GET /v1/debug/host-log", over(hostParts, &host::handleHostLog));
  add("GET /v1/debug/host-video-test", over(hostParts, &host::handleHostVideoTest));
  add("POST /v1/display/mode", over(displayParts, &display::handleDisplayMode));
  // "GET /v1/debug/xinput"           handleDebugXInput
  add("POST /v1/debug/vdd-logging", over(displayParts, &display::handleVddLogging));
  add("GET /v1/debug/vdd-log", over(displayParts, &display::handleVddLog));
  add("GET /v1/updates", over(updatesParts, &updates::handleCheckUpdates));
  add("POST /v1/update", over(updatesParts, &updates::handleStartUpdate));
  add("GET /v1/update/status", over(updatesParts, &updates::handleUpdateStatus));
  add("POST /v1/settings", over(statusParts, &status::handleSettings));
  add("GET /v1/diagnostics", over(parts.diagnostics, &status::handleDiagnostics));
  add("GET /v1/status", over(statusParts, &status::handleStatus));
  add("POST /v1/power/{action}", over(statusParts, &status::handlePower));
  add("/v1/user/", userProxy(parts.helper));
  // ---------------------------------------------------------------------------------------------

  return onlyFromLink(parts.cfg, mux.handler());
}

}  // namespace ombrix::api
