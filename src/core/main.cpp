// The command-line entry: the only place that ends the process.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/new_agent.h"
#include "core/cli.h"
#include "core/console.h"
#include "core/install.h"
#include "core/service.h"
#include "helper/outbox/send_to.h"
#include "helper/user_env.h"
#include "helper/wiring.h"
#include "platform/arguments.h"
#include "platform/console_streams.h"
#include "platform/coverage.h"

using namespace ombrix;
using namespace ombrix::core;

namespace {

// The agent's one-off tasks may still be running when run returns; like every other end of the
// process, that one does not wait for them, so what they use is kept until the process ends.
void keepUntilExit(std::shared_ptr<void> p) {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::move(p));
}

agentStartup startup(bool console) {
  agentStartup s;
  s.openLog = [console] {
    auto opened = openLogger(console);
    keepUntilExit(opened.log);
    return opened;
  };
  s.loadConfig = [](Logger& log) {
    std::vector<std::string> warnings;
    auto cfg = loadConfig(&warnings);
    for (const auto& w : warnings) log.Printf("config: warning: {}", w);
    return cfg;
  };
  if (console) s.errors = &std::cerr;
  if (!console)
    s.reportEvent = [](platform::eventKind kind, uint32_t id, const std::string& text) {
      return platform::reportEvent(kEventSource, kind, id, text);
    };
  s.runAgent = [](Logger& log, Config cfg, const Context& ctx) {
    std::shared_ptr<agent> a = newAgent(log, std::move(cfg));
    keepUntilExit(a);
    a->run(ctx);
  };
  return s;
}


}  // namespace

int main(int argc, char** argv) {
  platform::startCoverageFlush();
  platform::useBinaryConsoleStreams();
  commandSet commands;
  commands.isService = platform::isWindowsService;
  commands.runService = [] {
    (void)platform::runServiceDispatcher(kServiceName, [](const std::vector<std::string>& args,
                                                          platform::controlQueue& requests,
                                                          const platform::statusReporter& report) {
      return service{startup(false)}.Execute(args, requests, report);
    });
  };
  commands.run = [] { return runConsole(startup(true)); };
  commands.install = [] { return installService(); };
  commands.uninstall = [] { return uninstallService(); };
  commands.runHelper = [](const helperOptions& o) -> Status {
    return helper::runHelper(o, helper::defaultHelperWiring());
  };
  commands.runSendTo = [](const std::vector<std::string>& paths) -> Result<std::string> {
    auto queued = helper::runSendTo(Context::background(), paths, helper::helperInfoPath());  // the command's root
    if (!queued) return fail(queued.error());
    return "Queued for the Mac as " + queued->id + ": " + std::to_string(queued->files) + " file(s).";
  };
  commands.showError = helper::showError;

  int code = runCommandLine(platform::commandLineArguments(argc, argv), std::cout, std::cerr, commands);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  platform::flushCoverage();
  std::_Exit(code);
}
