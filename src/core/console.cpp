#include "core/console.h"

#include "platform/signals.h"

namespace ombrix::core {

int runConsole(const agentStartup& startup) {
  auto opened = startup.openLog();
  auto cfg = startup.loadConfig();
  if (!cfg) {
    opened.log->Printf("config: {}", cfg.error().text());
    opened.close();
    return 1;
  }
  platform::signalWatch signals(Context::background());
  startup.runAgent(*opened.log, std::move(*cfg), signals.context());
  signals.stop();
  opened.close();
  return 0;
}

}  // namespace ombrix::core
