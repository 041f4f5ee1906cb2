// The service side's central record. An agent is given its log, configuration, clock, the operations
// of its loop and the other subsystems' parts; it runs the start order and the two-second loop, keeps
// the DHCP and API listeners running while the link is usable, and notes the last error. The
// subsystems reach its parts through the composition root (new_agent.cpp), never through this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/task_group.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/logger.h"
#include "shared/adapter.h"
#include "shared/boxsettings.h"
#include "shared/config.h"
#include "shared/error_note.h"
#include "shared/helper_slot.h"

// The other subsystems' parts an agent owns, known here by name only.
namespace ombrix::status {
class statusSampler;
class captureState;
}  // namespace ombrix::status
namespace ombrix::host {
class hostState;
}  // namespace ombrix::host
namespace ombrix::updates {
class updater;
}  // namespace ombrix::updates
namespace ombrix::display {
struct displayState;
}  // namespace ombrix::display

namespace ombrix::core {

// Supervision of one listener.
struct server {
  explicit server(std::string n) : name(std::move(n)) {}
  std::string name;
  mutable std::mutex mu;
  CancelFunc cancel;
  std::shared_ptr<Event> done;
  int failures = 0;       // guarded by mu
  MonoTime retryAt{};     // guarded by mu; zero when no back-off is pending

  bool running() const { return done && !done->isSet(); }
};

using serveFunc = std::function<Status(const Context&)>;

class agent;

// One task of run's start order: started in the background or, when awaited, run to completion
// before the next one starts; a task with a limit gets a context that ends when the limit passes.
struct startTask {
  std::function<void(agent&, const Context&)> run;
  bool awaited = false;
  Duration limit = Duration::zero();
};

// The operations through which the loop reaches the system. newAgent wires the real ones; tests
// put fakes in. An empty slot is a subsystem this build does not run.
struct agentOps {
  std::function<Result<std::optional<adapterInfo>>(const Config&)> findAdapter;
  std::function<Status(const Context&, const adapterInfo&, const Config&)> ensureStaticIP;
  // The DHCP listener bound to an interface index; the API listener.
  std::function<Status(agent&, const Context&, uint32_t index)> serveDHCP;
  std::function<Status(agent&, const Context&)> serveAPI;
  std::function<void(agent&, const Context&, bool linkUp)> applyPower;
  // The tasks run starts before its first tick, in this order.
  std::vector<startTask> startOrder;
};

// The other subsystems' parts an agent owns, made by the composition root before the agent and
// handed over whole. Shared pointers, so that this header builds where their types are not known.
// An agent given none (the loop's own tests) has none to hand out.
struct agentParts {
  std::shared_ptr<updates::updater> updates;
  std::shared_ptr<status::statusSampler> status;
  std::shared_ptr<status::captureState> capture;
  std::shared_ptr<host::hostState> host;           // with the pairing lock
  std::shared_ptr<display::displayState> display;  // with the lock of the driver's settings file
};

class agent {
 public:
  agent(Logger& log, Config cfg, agentOps ops, const Clock& clock = SystemClock::instance(), agentParts parts = {});
  ~agent();
  agent(const agent&) = delete;
  agent& operator=(const agent&) = delete;

  // What it is given, fixed for its life.
  Logger& log;
  const Config cfg;
  const Clock& clock;
  const TimePoint started;  // when it was made

  // What it does: the start order, then a tick every two seconds until ctx ends; the listeners are
  // stopped at the end.
  void run(const Context& ctx);
  // One pass of the loop: the cable's adapter, its address, the power rule, the listeners.
  void tick(const Context& ctx);
  void stopServers();
  // Runs fn on a task the agent joins at its end; false, and fn never runs, without a thread for it.
  bool spawn(std::function<void()> fn);

  // Its last error (logged only when it changes) and the link as the last tick saw it.
  void noteErr(const std::string& message);
  std::string lastError();
  errorNote& errors() { return errors_; }
  std::optional<adapterInfo> currentAdapter();
  TimePoint lastLinkUpTime();
  // The adapter and the last link-up time, read together.
  std::pair<std::optional<adapterInfo>, TimePoint> linkState();

  // What it holds for the other subsystems, each behind its own lock.
  settingsStore& settings() { return *settings_; }
  helperSlot& helper() { return helper_; }  // the published helper port and token
  updates::updater& updates() { return *parts_.updates; }
  status::statusSampler& status() { return *parts_.status; }
  status::captureState& capture() { return *parts_.capture; }
  host::hostState& host() { return *parts_.host; }
  display::displayState& display() { return *parts_.display; }
  // The listeners' supervision records, as ensure and stopServers leave them.
  const server& dhcp() const { return dhcp_; }
  const server& api() const { return api_; }

 private:
  // Starts the listener unless it runs or its back-off has not passed.
  void ensure(const Context& ctx, server& srv, serveFunc serve);
  // The cable's adapter scanned again, when it is still the one with this index and up; recorded.
  std::optional<adapterInfo> rescanSameAdapter(uint32_t index);

  agentOps ops_;
  const agentParts parts_;
  const std::unique_ptr<settingsStore> settings_;  // settings.json of the data directory
  helperSlot helper_;
  errorNote errors_{log};
  server dhcp_{"dhcp"};
  server api_{"api"};

  std::mutex mu_;
  TimePoint lastLinkUp_{};                   // mu_
  std::optional<adapterInfo> adapter_;       // mu_
  std::optional<MonoTime> lastIPAttempt_;    // tick task only
  uint32_t linkIndex_ = 0;                   // tick task only
  bool waitingSaid_ = false;                 // tick task only: "waiting for an adapter" logged

  // Every task the agent started (listeners, the background tasks of run, one-off tasks of the
  // endpoints); joined at destruction.
  taskGroup tasks_;
};

}  // namespace ombrix::core
