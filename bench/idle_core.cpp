// The agent core alone, idle: the two-second loop with the real adapter scan and nothing else, so
// the idle benchmark can tell the core's share from the other subsystems'. Runs until SIGINT/SIGTERM.
#include <iostream>

#include "core/agent.h"
#include "core/log.h"
#include "link/netconf.h"
#include "shared/processes.h"
#include "platform/signals.h"

using namespace ombrix;
using namespace ombrix::core;

int main() {
  auto cfg = loadConfig();
  if (!cfg) {
    std::cerr << "config: " << cfg.error().text() << "\n";
    return 1;
  }
  auto opened = openLogger(false);
  agentOps ops;
  ops.findAdapter = [](const Config& c) { return link::findAdapter(c); };
  ops.startOrder = {{[](agent& a, const Context&) { endStaleProcesses(a.log); }, /*awaited=*/true}};
  agent a(*opened.log, *cfg, std::move(ops));
  platform::signalWatch signals(Context::background());
  a.run(signals.context());
  signals.stop();
  opened.close();
  return 0;
}
