// The service body run by the service dispatcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "shared/config.h"
#include "core/log.h"
#include "platform/event_log.h"
#include "platform/service.h"

namespace ombrix::core {

// The service's event source in the Application log, named as the service.
inline constexpr const char* kEventSource = kServiceName;
// The event ids, as in the agent's message table.
inline constexpr uint32_t kEventStarted = 1;
inline constexpr uint32_t kEventStopped = 2;
inline constexpr uint32_t kEventStartFailed = 3;

// How the agent is brought up; main gives the real pieces, tests fakes.
struct agentStartup {
  std::function<openedLog()> openLog;
  // Loads the configuration; what it warns about (unknown keys) goes to the log given.
  std::function<Result<Config>(Logger&)> loadConfig;
  // In a console, a refused configuration is also told here (standard error).
  std::ostream* errors = nullptr;
  // Creates the agent and runs it until ctx is cancelled and its listeners are stopped.
  std::function<void(Logger&, Config, const Context&)> runAgent;
  // Under the service manager, the service's start, stop and failure to start go to the Windows event
  // log through this; a console run has none.
  std::function<Status(platform::eventKind, uint32_t id, const std::string& text)> reportEvent;
};

// Writes the event when the startup has an event log, and logs the outcome ("agent: event log: ...").
void writeEvent(Logger& log, const agentStartup& startup, platform::eventKind kind, uint32_t id,
                const std::string& text);

// What every run begins with: the log open and the configuration loaded.
struct startedRun {
  openedLog opened;
  Config cfg;
};
// None when the configuration cannot be loaded; that is logged ("config: ...") and the log closed.
std::optional<startedRun> beginRun(const agentStartup& startup);

struct service {
  agentStartup startup;
  std::chrono::milliseconds stopLimit{5000};  // how long a stop waits for the agent

  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, platform::controlQueue& requests,
                                    const platform::statusReporter& report) const;
};

}  // namespace ombrix::core
