// The agent replacing its own executable: the new one written and flushed beside it, the two swapped
// by renames alone, the service told to restart on failure, and the process ended with exit code 3 so
// that the service manager starts the new file. At the next start the file moved aside is removed.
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

inline constexpr int kUpdateExitCode = 3;
inline constexpr std::chrono::seconds kExitDelay{2};
inline constexpr std::chrono::seconds kCleanupDelay{5};

// The name beside the executable that the new program is written to before the swap.
inline constexpr std::string_view kNextSuffix = ".new";

// How the new program takes the running one's name.
enum class swapKind {
  // Linux: the running file keeps a second name (the aside name, a hard link) and one rename puts the
  // new file over the path, so a complete program is there at every moment.
  renameOver,
  // Windows, where a running image cannot be replaced but can be renamed: the running file renamed
  // aside, then the new one renamed in. Between those two adjacent renames the path is empty.
  renameAside,
};
#ifdef _WIN32
inline constexpr swapKind kSwapKind = swapKind::renameAside;
#else
inline constexpr swapKind kSwapKind = swapKind::renameOver;
#endif

struct replaceOps {
  std::function<Result<std::string>()> ownExecutable;
  // Writes a new file with every byte of from and flushes it to the disk; removes a partial one.
  std::function<Status(const std::string& from, const std::string& to)> writeNew;
  // Renames over an existing file and waits until the rename is on the disk.
  std::function<Status(const std::string& from, const std::string& to)> rename;
  // A second name for an existing file (renameOver only).
  std::function<Status(const std::string& existing, const std::string& name)> link;
  // Removes a file; errors ignored.
  std::function<void(const std::string& path)> remove;
  swapKind swap = kSwapKind;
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
using connectFunc = std::function<Result<platform::serviceManagerOps>()>;
void ensureRecoveryRestarts(Logger& log, const connectFunc& connect);
void ensureRecoveryRestarts(Logger& log);

// A background task that waits delay on clock and then calls exit(code); exit defaults to std::_Exit.
void endProcessAfter(const Clock& clock, Duration delay, int code, std::function<void(int)> exit = {});

// Removes at once the executable's ".new" left by a replacement that did not finish (the program at the
// path is the one that runs), and the files named like the executable followed by ".old" and anything,
// delay after it found one.
void cleanupOldExecutables(const Context& ctx, Logger& log, const std::string& executable, const Clock& clock,
                           Duration delay = kCleanupDelay);
// The running executable's old copies; the wait ends early when ctx does.
void cleanupAfterUpdate(const Context& ctx, Logger& log, const Clock& clock);
void cleanupAfterUpdate(Logger& log);

}  // namespace ombrix::updates
