#include "shared/processes.h"

#include "base/strings.h"
#include "platform/files.h"
#include "platform/process.h"

namespace ombrix {

void endProcesses(Logger& log, const pathTest& test, const platform::processTableOps& table, uint32_t ownPid,
                  const argumentsTest& argsTest) {
  auto list = table.snapshot();
  if (!list) return;
  for (const auto& entry : *list) {
    if (entry.pid == 0 || entry.pid == ownPid) continue;
    auto proc = table.open(entry.pid);
    if (!proc) continue;
    auto path = (*proc)->imagePath();
    if (!path || !test(*path)) continue;
    if (argsTest) {
      // Unreadable arguments leave the decision to the path alone.
      auto args = (*proc)->arguments();
      if (args && !argsTest(*args)) continue;
    }
    if ((*proc)->terminate(0))
      log.Printf("agent: ended a leftover process {} ({})", entry.pid, platform::baseName(*path));
  }
}

void endProcesses(Logger& log, const pathTest& test, const argumentsTest& argsTest) {
  endProcesses(log, test, platform::systemProcessTableOps(), platform::ownProcessId(), argsTest);
}

bool leftoverRole(const std::vector<std::string>& args) {
  return args.empty() || args[0] == "run" || args[0] == "helper";
}

pathTest staleProcessTest(std::string ownPath) {
  return [own = std::move(ownPath)](std::string_view path) {
    return equalFold(path, own) || hasPrefixFold(path, own + ".old");
  };
}

void endStaleProcesses(Logger& log) {
  auto own = platform::ownExecutablePath();
  if (!own) return;
  endProcesses(log, staleProcessTest(*own), leftoverRole);
}

}  // namespace ombrix
