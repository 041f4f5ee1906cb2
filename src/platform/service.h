// The Windows service side: the dispatcher with its control requests and status reports, and the
// service manager calls that register services. Elsewhere services do not exist: every call fails
// with "services are Windows-only".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ombrix::platform {

// The values of the service manager's own constants.
inline constexpr uint32_t kServiceStopped = 1;       // SERVICE_STOPPED
inline constexpr uint32_t kServiceStartPending = 2;  // SERVICE_START_PENDING
inline constexpr uint32_t kServiceStopPending = 3;   // SERVICE_STOP_PENDING
inline constexpr uint32_t kServiceRunning = 4;       // SERVICE_RUNNING
inline constexpr uint32_t kAcceptStop = 0x1;         // SERVICE_ACCEPT_STOP
inline constexpr uint32_t kAcceptShutdown = 0x4;     // SERVICE_ACCEPT_SHUTDOWN
inline constexpr uint32_t kControlStop = 1;          // SERVICE_CONTROL_STOP
inline constexpr uint32_t kControlPause = 2;         // SERVICE_CONTROL_PAUSE
inline constexpr uint32_t kControlInterrogate = 4;   // SERVICE_CONTROL_INTERROGATE
inline constexpr uint32_t kControlShutdown = 5;      // SERVICE_CONTROL_SHUTDOWN
inline constexpr int kErrorServiceNotActive = 1062;  // ERROR_SERVICE_NOT_ACTIVE, the answer to a stop
inline constexpr uint32_t kErrorServiceSpecific = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR: see serviceExitCode

inline constexpr std::string_view kServicesWindowsOnly = "services are Windows-only";

struct serviceStatus {
  uint32_t state = 0;
  uint32_t accepts = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceExitCode = 0;
  bool operator==(const serviceStatus&) const = default;
};

struct changeRequest {
  uint32_t cmd = 0;
  serviceStatus current;  // the status last reported, as the dispatcher knows it
};

// Control requests from the dispatcher's thread to the service body.
class controlQueue {
 public:
  void push(changeRequest r) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(r);
    }
    cv_.notify_all();
  }
  // Makes the current or next wait return without a request.
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // The next request, or none after wake().
  std::optional<changeRequest> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return woken_ || !q_.empty(); });
    if (!q_.empty()) {
      auto r = q_.front();
      q_.pop_front();
      return r;
    }
    woken_ = false;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<changeRequest> q_;
  bool woken_ = false;
};

using statusReporter = std::function<void(const serviceStatus&)>;
// The service body: given the start parameters, the requests and the reporter, returns whether the
// exit code is service-specific, and the code.
using serviceBody = std::function<std::pair<bool, uint32_t>(const std::vector<std::string>& args,
                                                            controlQueue& requests, const statusReporter& report)>;

// True when the service manager started this process.
Result<bool> isWindowsService();
// Runs the dispatcher for one own-process service until the body has returned.
Status runServiceDispatcher(std::string_view name, serviceBody body);

// The service manager.
struct serviceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::string binaryPath;  // the full command line, already quoted
};

struct recoveryAction {
  std::chrono::seconds delay;  // a restart after this delay
};

class serviceHandle {
 public:
  virtual ~serviceHandle() = default;
  virtual Status stop() = 0;  // the Stop control
  virtual Status remove() = 0;
  // Restarts on failure, the last action repeating, the count reset after resetAfter.
  virtual Status setRecovery(const std::vector<recoveryAction>& actions, std::chrono::seconds resetAfter) = 0;
  virtual Status start() = 0;
  // The current state (kServiceStopped, kServiceRunning, ...).
  virtual Result<uint32_t> queryState() { return fail("query service status: not supported"); }
  // The current state with its exit codes (the accepted controls, check point and wait hint too).
  virtual Result<serviceStatus> queryStatus() { return fail("query service status: not supported"); }
};

// The service manager, connected; the connection stays open while a copy of these ops lives.
struct serviceManagerOps {
  std::function<Result<std::unique_ptr<serviceHandle>>(std::string_view name)> open;
  // Own process, automatic start, errors ignored, LocalSystem, no dependencies.
  std::function<Result<std::unique_ptr<serviceHandle>>(const serviceConfig& config)> create;
};

// True where the system has a service manager (Windows).
bool servicesSupported();
// Connects to the local service manager with full access.
Result<serviceManagerOps> systemServiceManagerOps();

}  // namespace ombrix::platform
