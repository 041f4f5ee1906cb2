// The agent replacing its own executable: the running file moved aside, the new one copied into
// place, the service told to restart on failure, and the process ended with exit code 3 so that the
// service manager starts the new file. At the next start the file moved aside is removed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "platform/service.h"

namespace ombrix::updates {

inline constexpr std::string_view kAgentServiceName = "OmbrixAgent";
inline constexpr int kUpdateExitCode = 3;
inline constexpr std::chrono::seconds kExitDelay{2};
inline constexpr std::chrono::seconds kCleanupDelay{5};

struct replaceOps {
  std::function<Result<std::string>()> ownExecutable;
  std::function<Status(const std::string& from, const std::string& to)> copy;
  std::function<void(Logger&)> ensureRecoveryRestarts;
  // Ends the process kExitDelay from now, without the service's orderly stop.
  std::function<void()> endProcessSoon;
  const Clock* clock = nullptr;  // the Unix time of a ".old-" name
};
replaceOps realReplaceOps();

// ".old" beside the executable, or ".old-<unix seconds>" when a file named ".old" cannot be removed.
std::string asideName(const std::string& executable, TimePoint now);

Status replaceAgent(const std::string& downloaded, Logger& log, const replaceOps& ops);
Status replaceAgent(const std::string& downloaded, Logger& log);

// Restart after 3, 5 and 30 seconds, the failure count reset after a day. Without a service manager
// (or the service) it does nothing.
using connectFunc = std::function<Result<std::unique_ptr<platform::serviceManager>>()>;
void ensureRecoveryRestarts(Logger& log, const connectFunc& connect);
void ensureRecoveryRestarts(Logger& log);

// A background task that waits delay on clock and then calls exit(code); exit defaults to std::_Exit.
void endProcessAfter(const Clock& clock, Duration delay, int code, std::function<void(int)> exit = {});

// Removes the files named like the executable followed by ".old" and anything, delay after it found one.
void cleanupOldExecutables(const Context& ctx, Logger& log, const std::string& executable, const Clock& clock,
                           Duration delay = kCleanupDelay);
// The running executable's old copies; the wait ends early when ctx does.
void cleanupAfterUpdate(const Context& ctx, Logger& log, const Clock& clock);
void cleanupAfterUpdate(Logger& log);

}  // namespace ombrix::updates
