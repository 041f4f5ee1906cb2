#include "core/new_agent.h"

#include "api/routes.h"
#include "api/serve.h"
#include "api/user_proxy.h"
#include "display/control.h"
#include "display/vdd_platform.h"
#include "helper/supervise/supervise.h"
#include "host/control.h"
#include "host/host.h"
#include "host/host_version.h"
#include "host/sunshine.h"
#include "host/supervise.h"
#include "link/dhcp.h"
#include "link/netconf.h"
#include "platform/host_name.h"
#include "shared/processes.h"
#include "status/api.h"
#include "status/debug.h"
#include "status/diagnostics.h"
#include "status/gamepad_state.h"
#include "status/power.h"
#include "status/status.h"
#include "status/windows_version.h"
#include "updates/agent_replace.h"
#include "updates/api.h"
#include "updates/gamepad_driver.h"
#include "updates/updater.h"

namespace ombrix::core {

namespace {

host::endpointParts hostParts(agent& a) { return {a.log, a.host(), a.host().pairing}; }
status::endpointParts statusParts(agent& a) { return {a.log, a.settings(), a.status(), status::systemPowerOps()}; }
status::powerRuleParts powerParts(agent& a, int& appliedStandby) {
  return {a.log, a.settings(), a.errors(), appliedStandby, status::systemPowerOps()};
}
updates::endpointParts updatesParts(agent& a) { return {a.log, a.cfg, a.updates()}; }
status::debugParts debugParts(agent& a) {
  auto cableInterface = [&a] {
    auto adapter = a.currentAdapter();
    return adapter ? adapter->Name : std::string();
  };
  return {a.log, a.clock, a.capture(), status::systemRunCapture(a.clock, cableInterface),
          [&a](std::function<void()> task) {
            if (!a.spawn(task)) task();  // without a thread to spare the request waits for it
          },
          platform::readXInputStates};
}
display::displayDeps displayParts(agent& a) {
  return {a.log, a.clock, a.display().edits, display::hdrMarkerPath(), display::systemVddOps()};
}

status::diagnosticsParts diagnosticsParts(agent& a) {
  status::diagnosticsSources s;
  s.hostName = [] { return platform::computerHostName(); };
  s.windowsVersion = [] { return status::windowsVersion(); };
  s.hostVersion = [] { return host::installedHostVersion(); };
  s.gamepadDriverInstalled = [] { return updates::gamepadDriverInstalled(); };
  s.settings = [&a] { return a.settings().get(); };
  s.updateStatus = [&a] { return a.updates().currentStatus(); };
  s.link = [&a] {
    auto [adapter, lastUp] = a.linkState();
    return status::linkView{std::move(adapter), a.lastError(), lastUp};
  };
  s.wakeAdapters = [](const Config& c) { return status::wakeAdapters(c); };
  s.gamepadDriverState = [](const Context& ctx) { return status::gamepadDriverState(ctx); };
  s.hostSnapshot = [&a] { return a.host().snapshot(); };
  s.hostHealth = [&a](const Context& ctx) { return host::hostHealth(ctx, a.host().controlAddress); };
  return {a.cfg, a.started, dataDir(), std::move(s)};
}

api::infoParts infoParts(agent& a) {
  api::infoSources s;
  s.hostName = [] { return platform::computerHostName(); };
  s.hostVersion = [] { return host::installedHostVersion(); };
  s.hostHealth = [&a](const Context& ctx) { return host::hostHealth(ctx, a.host().controlAddress); };
  s.windowsVersion = [] { return status::windowsVersion(); };
  s.gamepadDriverInstalled = [] { return updates::gamepadDriverInstalled(); };
  s.wakeAdapters = [](const Config& c) { return status::wakeAdapters(c); };
  s.settings = [&a] { return a.settings().get(); };
  s.updateStatus = [&a] { return a.updates().currentStatus(); };
  s.sharing = [&a] { return api::sharingStatus(a.helper()); };
  return {a.cfg, std::move(s)};
}

}  // namespace

agentParts newAgentParts(Logger& log, const Config& cfg, const Clock& clock) {
  agentParts p;
  p.updates = std::make_shared<updates::updater>(cfg, log, http::systemHttpsClientOps(), clock);
  p.status = std::make_shared<status::statusSampler>();
  p.capture = std::make_shared<status::captureState>();
  p.host = std::make_shared<host::hostState>(clock);
  p.display = std::make_shared<display::displayState>();
  return p;
}

http::Handler agentRoutes(agent& a) {
  return api::routes({a.log, a.cfg, a.helper(), hostParts(a), statusParts(a), displayParts(a), updatesParts(a),
                      diagnosticsParts(a), infoParts(a), debugParts(a)});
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
  // The standby time-out last applied is the power rule's own, kept with it; -1 so that the first
  // tick applies one. Only the tick task calls it.
  ops.applyPower = [applied = -1](agent& a, const Context& ctx, bool linkUp) mutable {
    status::applyPower(powerParts(a, applied), ctx, linkUp);
  };

  // -----------------------------------------------------------------------------------------------
  // THE START ORDER: the tasks run starts before its first tick. Add a subsystem's task at its place;
  // the ones still missing are listed where they go.
  // -----------------------------------------------------------------------------------------------
  ops.startOrder = {
      {[](agent& a, const Context& ctx) { status::enableWakeOnLAN(ctx, a.log); }},
      // Stale helpers and agents must be gone before a new helper starts.
      {[](agent& a, const Context&) { endStaleProcesses(a.log); }, /*awaited=*/true},
      {[](agent& a, const Context& ctx) {
        helper::helperSupervisor sup({a.log, a.clock, helper::systemHelperSessionsOps(),
                                      [&a](const std::string& m) { a.noteErr(m); },
                                      [&a](int port, const std::string& token) { a.helper().set(port, token); },
                                      helper::freePort, {}, [&a](bool yes) { a.helper().setUserSignedIn(yes); }});
        sup.run(ctx);
      }},
      {[](agent& a, const Context& ctx) {
        host::superviseHost(ctx, a.log, a.clock, a.host(), a.errors(), host::systemHostSessionsOps());
      }},
      {[](agent& a, const Context& ctx) { a.status().run(ctx, status::systemStatusPlatformOps(), a.clock); }},
      {[](agent& a, const Context& ctx) { host::removeSunshineOnce(ctx, a.log); }},
      {[](agent& a, const Context& ctx) { updates::cleanupAfterUpdate(ctx, a.log, a.clock); }},
      {[](agent& a, const Context& ctx) { display::fixVddSettings(displayParts(a), ctx); }, false, seconds(60)},
  };
  // -----------------------------------------------------------------------------------------------
  const Clock& clock = SystemClock::instance();
  agentParts parts = newAgentParts(log, cfg, clock);
  return std::make_unique<agent>(log, std::move(cfg), std::move(ops), clock, std::move(parts));
}

}  // namespace ombrix::core
