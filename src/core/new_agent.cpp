#include "core/new_agent.h"

#include "api/routes.h"
#include "api/serve.h"
#include "display/control.h"
#include "display/vdd_platform.h"
#include "helper/supervise.h"
#include "host/control.h"
#include "host/host.h"
#include "host/host_version.h"
#include "host/supervise.h"
#include "link/dhcp.h"
#include "link/netconf.h"
#include "platform/host_name.h"
#include "shared/processes.h"
#include "status/api.h"
#include "status/diagnostics.h"
#include "status/gamepad_state.h"
#include "status/power.h"
#include "status/status.h"
#include "status/windows_version.h"
#include "updates/release.h"

namespace ombrix::core {

namespace {

host::endpointParts hostParts(agent& a) { return {a.log, *a.host, a.pairing}; }
status::endpointParts statusParts(agent& a) { return {a.log, *a.settings, *a.status}; }
status::powerRuleParts powerParts(agent& a) { return {a.log, *a.settings, a.errors, a.appliedStandby}; }
display::displayDeps displayParts(agent& a) {
  return {a.log, a.clock, a.display, display::hdrMarkerPath(), display::vddSlots()};
}

// Sources that the subsystems building them have not put on this branch yet. Each answers as a box
// without that subsystem would, until the owner's operation is wired in its place.
namespace absent {
// The updater is not constructed yet: nothing has run, so the state is idle.
updates::updateStatus updateStatus() { return {}; }
// The controller-driver probe is not built yet: reported as not installed.
bool gamepadDriverInstalled() { return false; }
}  // namespace absent

status::diagnosticsParts diagnosticsParts(agent& a) {
  status::diagnosticsSources s;
  s.hostName = [] { return platform::computerHostName(); };
  s.windowsVersion = [] { return status::windowsVersion(); };
  s.hostVersion = [] { return host::installedHostVersion(); };
  s.gamepadDriverInstalled = absent::gamepadDriverInstalled;
  s.settings = [&a] { return a.settings->get(); };
  s.updateStatus = absent::updateStatus;
  s.link = [&a] {
    auto [adapter, lastUp] = a.linkState();
    return status::linkView{std::move(adapter), a.lastError(), lastUp};
  };
  s.wakeAdapters = [](const Config& c) { return status::wakeAdapters(c); };
  s.gamepadDriverState = [](const Context& ctx) { return status::gamepadDriverState(ctx); };
  s.hostSnapshot = [&a] { return a.host->snapshot(); };
  s.hostHealth = [&a](const Context& ctx) { return host::hostHealth(ctx, a.host->controlAddress); };
  return {a.cfg, a.started, dataDir(), std::move(s)};
}

}  // namespace

http::Handler agentRoutes(agent& a) {
  return api::routes({a.log, a.cfg, a.helper, hostParts(a), statusParts(a), displayParts(a), diagnosticsParts(a)});
}

Status serveAgentAPI(agent& a, const Context& ctx) { return api::serveAPI(ctx, a.cfg, a.log, agentRoutes(a)); }

std::unique_ptr<agent> newAgent(Logger& log, Config cfg) {
  agentOps ops;
  // Each subsystem puts its operations in here as it is built.
  ops.findAdapter = [](const Config& c) { return link::findAdapter(c); };
  ops.ensureStaticIP = [](const Context& ctx, const adapterInfo& ad, const Config& c) {
    return link::ensureStaticIP(ctx, ad, c);
  };
  ops.serveDHCP = [](agent& a, const Context& ctx, uint32_t index) { return link::serveDHCP(ctx, index, a.log, a.cfg); };
  ops.serveAPI = [](agent& a, const Context& ctx) { return serveAgentAPI(a, ctx); };
  ops.applyPower = [](agent& a, const Context& ctx, bool linkUp) { status::applyPower(powerParts(a), ctx, linkUp); };
  // The start order.
  ops.enableWakeOnLAN = [](const Context& ctx, Logger& l) { status::enableWakeOnLAN(ctx, l); };
  ops.endStaleProcesses = [](Logger& l) { endStaleProcesses(l); };
  ops.superviseHelper = [](agent& a, const Context& ctx) {
    auto sessions = helper::platformHelperSessions();
    helper::helperSupervisor sup({a.log, a.clock, *sessions, [&a](const std::string& m) { a.noteErr(m); },
                                  [&a](int port, const std::string& token) { a.helper.set(port, token); }});
    sup.run(ctx);
  };
  ops.superviseHost = [](agent& a, const Context& ctx) { host::superviseHost(ctx, a.log, a.clock, *a.host, a.errors); };
  ops.runStatusSampler = [](agent& a, const Context& ctx) { a.status->run(ctx, a.clock); };
  ops.fixVddSettings = [](agent& a, const Context& ctx) { display::fixVddSettings(displayParts(a), ctx); };
  auto a = std::make_unique<agent>(log, std::move(cfg), std::move(ops));
  a->status = std::make_shared<status::statusSampler>();
  a->host = std::make_shared<host::hostState>(a->clock);
  return a;
}

}  // namespace ombrix::core
