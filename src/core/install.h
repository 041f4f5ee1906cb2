// Registering and removing the agent's Windows service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "platform/service.h"

namespace ombrix::core {

// What installing needs from the system; tests give fakes.
struct serviceSystem {
  std::function<Result<std::unique_ptr<platform::serviceManager>>()> connect;
  std::function<Result<std::string>()> executablePath;  // absolute
  std::function<void(std::chrono::seconds)> sleep;
  bool supported = true;
  // The watch over the started service: its time, and the last error line of the agent's log.
  const Clock* clock = &SystemClock::instance();
  std::function<std::string()> lastLogError = [] { return std::string(); };
};

// How long install waits for the started service to run, how long it must then keep running, and how
// often it asks.
inline constexpr std::chrono::seconds kStartLimit{30};
inline constexpr std::chrono::seconds kRunningSettle{3};
inline constexpr std::chrono::milliseconds kStatePoll{250};

// Waits until the service has run for kRunningSettle without a break, at most kStartLimit after the
// start. A stop fails with the service's exit code and the log's last error line; a service still
// starting at the limit fails too. A status that cannot be read leaves the start's success standing.
Status awaitServiceRunning(platform::serviceHandle& svc, const serviceSystem& sys);

// The last line of the log that reports a failure ("config: ..." or "error: ..."), without its time
// stamp; empty when there is none.
std::string lastErrorLine(std::string_view log);

serviceSystem realServiceSystem();

// Registers "OmbrixAgent" for the running executable (replacing an existing registration), starts it
// and waits until it runs (awaitServiceRunning).
Status installService(const serviceSystem& sys);
// Stops the service and marks it for deletion.
Status uninstallService(const serviceSystem& sys);
Status installService();
Status uninstallService();

}  // namespace ombrix::core
