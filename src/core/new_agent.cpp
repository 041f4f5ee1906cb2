#include "core/agent.h"
#include "display/control.h"
#include "helper/supervise.h"
#include "shared/processes.h"
#include "status/power.h"
#include "status/status.h"
#include "host/host.h"
#include "link/dhcp.h"
#include "link/netconf.h"

namespace ombrix {

std::unique_ptr<agent> newAgent(Logger& log, Config cfg) {
  agentOps ops;
  // Each subsystem puts its operations in here as it is built.
  ops.findAdapter = [](const Config& c) { return findAdapter(c); };
  ops.ensureStaticIP = [](const Context& ctx, const adapterInfo& ad, const Config& c) { return ensureStaticIP(ctx, ad, c); };
  ops.serveDHCP = [](agent& a, const Context& ctx, uint32_t index) { return serveDHCP(ctx, index, a.log, a.cfg); };
  ops.serveAPI = [](agent& a, const Context& ctx) { return a.serveAPI(ctx); };
  ops.endStaleProcesses = [](Logger& l) { endStaleProcesses(l); };
  ops.superviseHelper = [](agent& a, const Context& ctx) {
    auto sessions = helper::platformHelperSessions();
    helper::helperSupervisor sup({a.log, a.clock, *sessions, [&a](const std::string& m) { a.noteErr(m); },
                                  [&a](int port, const std::string& token) { a.setHelper(port, token); }});
    sup.run(ctx);
  };
  ops.superviseHost = [](agent& a, const Context& ctx) { a.superviseHost(ctx); };
  ops.applyPower = [](agent& a, const Context& ctx, bool linkUp) { a.applyPower(ctx, linkUp); };
  ops.enableWakeOnLAN = [](const Context& ctx, Logger& l) { enableWakeOnLAN(ctx, l); };
  ops.fixVddSettings = [](agent& a, const Context& ctx) { display::fixVddSettings(a, ctx); };
  ops.runStatusSampler = [](agent& a, const Context& ctx) { a.status->run(ctx, a.clock); };
  auto a = std::make_unique<agent>(log, std::move(cfg), std::move(ops));
  a->status = std::make_shared<statusSampler>();
  a->host = std::make_shared<hostState>(a->clock);
  return a;
}

}  // namespace ombrix
