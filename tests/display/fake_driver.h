// A virtual display driver in memory: the settings file, the device's reloads, the report and the logs,
// behind the same slots the agent uses.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "display/vdd_platform.h"

namespace ombrix::display::testing {

struct fakeDriver {
  std::optional<std::string> file;   // none: the file cannot be read
  std::string readError = "open vdd_settings.xml: no such file or directory";
  std::string writeError;            // non-empty: writes fail
  std::string restartError;          // non-empty: reloads fail
  textReport report{"== Monitors\nVDD by MTT | status OK | DISPLAY\\MTT1337\\1\n", {}};
  textReport logs{"===== log\nline\n", {}};
  std::string setLoggingError;

  int reads = 0;
  std::vector<std::string> writes;
  int restarts = 0;
  int describes = 0;
  std::vector<bool> loggingCalls;
  std::optional<SteadyClock::time_point> restartDeadline;  // of the last reload
  std::optional<SteadyClock::time_point> describeDeadline;
  bool restartCancelled = false;  // the last reload's context was cancelled while it ran

  std::mutex mu;  // a reload may run on another thread than the test
  std::function<void()> duringRestart;  // runs inside a reload

  vddPlatformOps ops() {
    vddPlatformOps o;
    o.platformReadVddSettings = [this]() -> Result<std::string> {
      std::lock_guard lock(mu);
      ++reads;
      if (!file) return fail(readError);
      return *file;
    };
    o.platformWriteVddSettings = [this](const std::string& text) -> Status {
      std::lock_guard lock(mu);
      if (!writeError.empty()) return fail(writeError);
      writes.push_back(text);
      file = text;
      return ok();
    };
    o.platformRestartVdd = [this](const Context& ctx) -> Status {
      if (duringRestart) duringRestart();
      std::lock_guard lock(mu);
      ++restarts;
      restartDeadline = ctx.deadline();
      restartCancelled = ctx.cancelled();
      if (!restartError.empty()) return fail(restartError);
      return ok();
    };
    o.platformDescribeDisplays = [this](const Context& ctx) {
      std::lock_guard lock(mu);
      ++describes;
      describeDeadline = ctx.deadline();
      return report;
    };
    o.platformReadVddLogs = [this] {
      std::lock_guard lock(mu);
      return logs;
    };
    o.platformSetVddLogging = [this](bool on) -> Status {
      std::lock_guard lock(mu);
      loggingCalls.push_back(on);
      if (!setLoggingError.empty()) return fail(setLoggingError);
      return ok();
    };
    return o;
  }
};

}  // namespace ombrix::display::testing
