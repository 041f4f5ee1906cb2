/*
 * Copies the supervision state into a JSON object under one lock, so that the fields belong to the
 * same moment.
 */
#include <chrono>

#include "host/embedded.h"
#include "host/host.h"

namespace ombrix::host {

json::object hostState::snapshot() const {
  json::object o;
  std::lock_guard lock(mu);
  o["embedded"] = !embeddedHostPayload().empty();
  o["running"] = running;
  o["starts"] = starts;
  // Outside a run these fields may still hold the previous run's values, so they are left out.
  if (running) {
    o["pid"] = static_cast<int64_t>(pid);
    o["session"] = static_cast<int64_t>(session);
    auto up = std::chrono::duration_cast<std::chrono::seconds>(clock_.monoNow() - started).count();
    o["up_seconds"] = up < 0 ? 0 : up;
  }
  if (!lastErr.empty()) o["last_error"] = lastErr;
  return o;
}

}  // namespace ombrix::host
