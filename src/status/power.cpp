#include "status/power.h"

#include <chrono>
#include <utility>

#include "base/strings.h"

namespace ombrix::status {

namespace {

// Call this only for a failed run, since it reads the status's error.
std::string failureText(const platform::runResult& r) {
  return r.status.error().text() + ": " + std::string(trimSpace(r.output));
}

}  // namespace

Status setStandbyTimeout(const Context& ctx, int64_t minutes, const programRunner& run) {
  auto [limited, cancel] = withTimeout(ctx, std::chrono::seconds(30));
  ScopedCancel guard(cancel);
  auto r = run(limited, "powercfg.exe", {"/change", "standby-timeout-ac", std::to_string(minutes)});
  if (!r.status) return fail(Error::withCause("powercfg: " + failureText(r), r.status.error()));
  return ok();
}

// Any action other than "shutdown" restarts the box, so the caller must check the word first, as
// handlePower does.
Status powerAction(const Context& ctx, const std::string& action, const programRunner& run) {
  // No time limit: shutdown.exe returns as soon as Windows has scheduled the action.
  auto r = run(ctx, "shutdown.exe",
               {action == "shutdown" ? "/s" : "/r", "/t", "5", "/c", "Ombrix: " + action + " requested from the Mac"});
  if (!r.status) return fail(Error::withCause(failureText(r), r.status.error()));
  return ok();
}

powerOps systemPowerOps() {
  return {
      [](const Context& ctx, int64_t minutes) { return setStandbyTimeout(ctx, minutes, systemProgramRunner()); },
      [](const Context& ctx, const std::string& action) { return powerAction(ctx, action, systemProgramRunner()); },
  };
}

}  // namespace ombrix::status
