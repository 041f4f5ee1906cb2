// The service side's central record: configuration, log, shared stores, the two-second loop and
// the supervision of the DHCP and API listeners. The subsystems reach its parts through the composition
// root (new_agent.cpp), never through this header.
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

// The other subsystems' parts the record owns, known here by name only.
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

namespace ombrix::core {

// Supervision of one listener.
struct server {
  explicit server(std::string n) : name(std::move(n)) {}
  std::string name;
  std::mutex mu;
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

class agent {
 public:
  agent(Logger& log, Config cfg, agentOps ops, const Clock& clock = SystemClock::instance());
  ~agent();
  agent(const agent&) = delete;
  agent& operator=(const agent&) = delete;

  // Agent core.
  void run(const Context& ctx);
  void tick(const Context& ctx);
  void noteErr(const std::string& message);
  void ensure(const Context& ctx, server& srv, serveFunc serve);
  void stopServers();
  std::string lastError();
  std::optional<adapterInfo> currentAdapter();
  TimePoint lastLinkUpTime();
  // The adapter and the last link-up time, read together under mu.
  std::pair<std::optional<adapterInfo>, TimePoint> linkState();

  // Fields, in the order of the record.
  Config cfg;
  Logger& log;
  // Shared pointers so the record builds where the other subsystems' types are not known; the
  // subsystem that owns each one fills it in newAgent.
  std::unique_ptr<settingsStore> settings;
  std::shared_ptr<ombrix::updates::updater> updates;
  std::shared_ptr<ombrix::status::statusSampler> status;
  TimePoint started;
  int appliedStandby = -1;            // tick task only
  helperSlot helper;                  // the published helper port and token, under their own lock
  std::shared_ptr<ombrix::host::hostState> host;
  std::mutex mu;
  errorNote errors{log};              // the last error, under its own lock
  std::timed_mutex pairing;           // try-locked only
  std::shared_ptr<ombrix::status::captureState> capture;
  std::mutex display;

  agentOps ops;
  const Clock& clock;

 private:
  TimePoint lastLinkUp_{};                   // mu
  std::optional<adapterInfo> adapter_;      // mu
  std::optional<MonoTime> lastIPAttempt_;    // tick task only
  uint32_t linkIndex_ = 0;                   // tick task only
  bool waitingSaid_ = false;                 // tick task only: "waiting for an adapter" logged

  // The cable's adapter scanned again, when it is still the one with this index and up; recorded.
  std::optional<adapterInfo> rescanSameAdapter(uint32_t index);

  bool spawn(std::function<void()> fn);

 public:
  // Every task the agent started (listeners, the background tasks of run, one-off tasks of the
  // endpoints); joined at destruction.
  taskGroup tasks;
 public:
  server dhcp{"dhcp"};
  server api{"api"};
};

}  // namespace ombrix::core
