// The supervision state of the streaming host, shared by the supervisor and the API handlers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace ombrix::host {

// Where the host serves its control API, and what it is told with "--health".
inline constexpr std::string_view kHostControlAddress = "127.0.0.1:47810";

class hostState {
 public:
  explicit hostState(const Clock& clock = SystemClock::instance()) : clock_(clock) {}

  // {"embedded", "running", "starts"} always; "pid", "session", "up_seconds" while running;
  // "last_error" once there is one.
  json::object snapshot() const;

  // The host's control address; tests point it at a fake host. Set before use, read-only after.
  std::string controlAddress{kHostControlAddress};

  mutable std::mutex mu;
  bool running = false;   // mu
  uint32_t pid = 0;       // mu, valid while running
  uint32_t session = 0;   // mu, valid while running
  MonoTime started{};     // mu, valid while running
  int64_t starts = 0;     // mu
  std::string lastErr;    // mu, never cleared

  // Held while one pairing runs; try-locked only, so that a second request fails at once.
  std::timed_mutex pairing;

 private:
  const Clock& clock_;
};

}  // namespace ombrix::host
