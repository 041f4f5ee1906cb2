/*
 * Opens a run, lets the agent work until a signal cancels its context, then closes the log.
 */
#include "core/console.h"

#include "platform/signals.h"

namespace ombrix::core {

int runConsole(const agentStartup& startup) {
  auto run = beginRun(startup);
  if (!run) return 1;
  platform::signalWatch signals(Context::background());
  startup.runAgent(*run->opened.log, std::move(run->cfg), signals.context());
  signals.stop();
  run->opened.close();
  return 0;
}

}  // namespace ombrix::core
