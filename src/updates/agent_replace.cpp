#include "updates/agent_replace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/task_group.h"
#include "platform/coverage.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sys_error.h"
#include "platform/process.h"
#include "shared/config.h"
#include "updates/copy_file.h"

namespace ombrix::updates {

namespace fs = std::filesystem;

std::string asideName(const std::string& executable, TimePoint now) {
  std::string old = executable + ".old";
  std::error_code ec;
  fs::remove(platform::toPath(old), ec);  // errors ignored: whether it is still there decides
  // symlink_status does not follow links, so a dangling link at this name also counts as taken.
  // For agent.exe at Unix time 1700000000 the fallback is agent.exe.old-1700000000.
  if (!fs::exists(fs::symlink_status(platform::toPath(old), ec))) return old;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return old + "-" + std::to_string(seconds);
}

Status replaceAgent(const std::string& downloaded, Logger& log, const replaceOps& ops) {
  auto exe = ops.ownExecutable();
  if (!exe) return fail(exe.error());
  // The new program is whole and on the disk before the running one's name is touched: from here on
  // only renames change what the path holds.
  std::string next = *exe + std::string(kNextSuffix);
  if (auto st = ops.writeNew(downloaded, next); !st) {
    ops.remove(next);
    return failWrap("could not put the new program in place", st.error());
  }
  std::string aside = asideName(*exe, ops.clock->wallNow());
  if (ops.swap == swapKind::renameOver) {
    if (auto st = ops.link(*exe, aside); !st) {
      ops.remove(next);
      return failWrap("could not move the running program aside", st.error());
    }
    if (auto st = ops.rename(next, *exe); !st) {
      ops.remove(next);
      ops.remove(aside);
      return failWrap("could not put the new program in place", st.error());
    }
  } else {
    if (auto st = ops.rename(*exe, aside); !st) {
      ops.remove(next);
      return failWrap("could not move the running program aside", st.error());
    }
    if (auto st = ops.rename(next, *exe); !st) {
      (void)ops.rename(aside, *exe);
      ops.remove(next);
      return failWrap("could not put the new program in place", st.error());
    }
  }
  ops.ensureRecoveryRestarts(log);
  log.Printf("update agent: new version in place; restarting the service");
  ops.endProcessSoon();
  return ok();
}

replaceOps realReplaceOps() {
  replaceOps ops;
  ops.ownExecutable = [] { return platform::ownExecutablePath(); };
  ops.writeNew = [](const std::string& from, const std::string& to) { return writeFlushedCopy(from, to, true); };
  ops.rename = [](const std::string& from, const std::string& to) { return platform::renameReplace(from, to); };
  ops.link = [](const std::string& existing, const std::string& name) -> Status {
    std::error_code ec;
    fs::create_hard_link(platform::toPath(existing), platform::toPath(name), ec);
    if (ec) return fail(platform::systemError("link " + existing + " " + name, ec));
    return ok();
  };
  ops.remove = [](const std::string& path) {
    std::error_code ec;
    fs::remove(platform::toPath(path), ec);
  };
  ops.ensureRecoveryRestarts = [](Logger& log) { ensureRecoveryRestarts(log); };
  ops.endProcessSoon = [] { endProcessAfter(SystemClock::instance(), kExitDelay, kUpdateExitCode); };
  ops.clock = &SystemClock::instance();
  return ops;
}

Status replaceAgent(const std::string& downloaded, Logger& log) {
  return replaceAgent(downloaded, log, realReplaceOps());
}

void ensureRecoveryRestarts(Logger& log, const connectFunc& connect) {
  // On Linux there is no service manager: connecting fails and the agent's supervisor, whatever it
  // is, sees exit code 3 alone.
  auto manager = connect();
  if (!manager) return;
  auto service = manager->open(kServiceName);
  if (!service) return;
  std::vector<platform::recoveryAction> actions{{std::chrono::seconds(3)}, {std::chrono::seconds(5)},
                                                {std::chrono::seconds(30)}};
  if (auto st = (*service)->setRecovery(actions, std::chrono::seconds(86400)); !st)
    log.Printf("update agent: could not set restart on failure: {}", st.error().text());
}

void ensureRecoveryRestarts(Logger& log) {
  ensureRecoveryRestarts(log, [] { return platform::systemServiceManagerOps(); });
}

void endProcessAfter(const Clock& clock, Duration delay, int code, std::function<void(int)> exit) {
  if (!exit) exit = [](int c) {
      platform::flushCoverage();
      std::_Exit(c);
    };
  MonoTime at = clock.monoNow() + delay;
  // Owned by the process: it outlives every other owner, since it ends the process. A process that
  // ends first (its group cancelled) has no need of it.
  auto task = [&clock, at, code, exit = std::move(exit)](const Context& ctx) {
    if (!clock.sleepUntil(ctx, at)) exit(code);
  };
  if (!processTasks().spawn(task)) exit(code);
}

void cleanupOldExecutables(const Context& ctx, Logger& log, const std::string& executable, const Clock& clock,
                           Duration delay) {
  fs::path exe = platform::toPath(executable);
  std::string base = platform::fromPath(exe.filename());
  std::string prefix = base + ".old";
  std::string next = base + std::string(kNextSuffix);
  std::vector<fs::path> found;
  bool unfinished = false;
  std::error_code ec;
  for (fs::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::fromPath(it->path().filename());
    if (name == next) unfinished = true;
    if (name.starts_with(prefix)) found.push_back(it->path());
  }
  if (unfinished) {
    // Nothing holds it open: whoever wrote it ended before it was renamed into place, and the program
    // at the path is the one that runs.
    std::error_code rec;
    fs::remove(exe.parent_path() / platform::toPath(next), rec);
    if (rec)
      log.Printf("update agent: could not remove {} yet: {}", next, platform::systemError("", rec).text());
    else
      log.Printf("update agent: removed an unfinished update ({})", next);
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end());
  if (clock.sleepUntil(ctx, clock.monoNow() + delay)) return;
  for (const auto& p : found) {
    std::string name = platform::fromPath(p.filename());
    std::error_code rec;
    fs::remove(p, rec);
    if (rec)
      log.Printf("update agent: could not remove {} yet: {}", name, platform::systemError("", rec).text());
    else
      log.Printf("update agent: removed the previous version ({})", name);
  }
}

void cleanupAfterUpdate(const Context& ctx, Logger& log, const Clock& clock) {
  auto exe = platform::ownExecutablePath();
  if (!exe) return;
  cleanupOldExecutables(ctx, log, *exe, clock);
}

void cleanupAfterUpdate(Logger& log) { cleanupAfterUpdate(Context::background(), log, SystemClock::instance()); }

}  // namespace ombrix::updates
