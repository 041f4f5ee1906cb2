// The Box API's route table, behind the cable-network guard.
#include "core/agent.h"
#include "display/control.h"
#include "http/router.h"

namespace ombrix {

http::Handler agent::routes() {
  http::Router mux;
  auto add = [&](const char* pattern, http::Handler h) {
    if (auto st = mux.handle(pattern, std::move(h)); !st) log.Printf("api: {}", st.error().text());
  };
  auto method = [this](void (agent::*m)(http::ResponseWriter&, http::Request&)) -> http::Handler {
    return [this, m](http::ResponseWriter& w, http::Request& r) { (this->*m)(w, r); };
  };
  // A subsystem's handler that takes the agent.
  auto of = [this](void (*f)(agent&, http::ResponseWriter&, http::Request&)) -> http::Handler {
    return [this, f](http::ResponseWriter& w, http::Request& r) { f(*this, w, r); };
  };

  // ---------------------------------------------------------------------------------------------
  // THE ROUTE TABLE, in its documented order. Add a route here when its handler exists, at its
  // place in the order, as add("METHOD /v1/path", method(&agent::handleX)); the ones still
  // missing are listed where they go.
  // ---------------------------------------------------------------------------------------------
  // "GET /v1/info"                   handleInfo
  add("POST /v1/pair", method(&agent::handlePair));
  add("POST /v1/unpair", method(&agent::handleUnpair));
  add("POST /v1/unpair-all", method(&agent::handleUnpairAll));
  // "POST /v1/debug/capture"         handleStartCapture
  // "GET /v1/debug/capture/latest"   handleLatestCapture
  add("GET /v1/debug/displays", of(&display::handleDebugDisplays));
  add("GET /v1/debug/host", method(&agent::handleDebugHost));
  add("GET /v1/debug/host-log", method(&agent::handleHostLog));
  add("GET /v1/debug/host-video-test", method(&agent::handleHostVideoTest));
  add("POST /v1/display/mode", of(&display::handleDisplayMode));
  // "GET /v1/debug/xinput"           handleDebugXInput
  add("POST /v1/debug/vdd-logging", of(&display::handleVddLogging));
  add("GET /v1/debug/vdd-log", of(&display::handleVddLog));
  // "GET /v1/updates"                handleCheckUpdates
  // "POST /v1/update"                handleStartUpdate
  // "GET /v1/update/status"          handleUpdateStatus
  add("POST /v1/settings", method(&agent::handleSettings));
  // "GET /v1/diagnostics"            handleDiagnostics
  add("GET /v1/status", method(&agent::handleStatus));
  add("POST /v1/power/{action}", method(&agent::handlePower));
  add("/v1/user/", userProxy());
  // ---------------------------------------------------------------------------------------------

  return onlyFromLink(mux.handler());
}

}  // namespace ombrix
