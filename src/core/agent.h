// The service side's central record: configuration, log, shared stores, the two-second loop and
// the supervision of the DHCP and API listeners. Its methods live with the subsystem they belong to.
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

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/logger.h"
#include "http/handler.h"
#include "shared/adapter.h"
#include "shared/boxsettings.h"
#include "shared/config.h"

namespace boost::json {
class object;
}

namespace ombrix {

class statusSampler;  // status/
class hostState;      // host/
class updater;        // updates/
class captureState;   // status/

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

// The operations through which the loop reaches the system. newAgent wires the real ones; tests
// put fakes in. An empty slot is a subsystem this build does not run.
struct agentOps {
  std::function<Result<std::optional<adapterInfo>>(const Config&)> findAdapter;
  std::function<Status(const Context&, const adapterInfo&, const Config&)> ensureStaticIP;
  // The DHCP listener bound to an interface index; the API listener.
  std::function<Status(agent&, const Context&, uint32_t index)> serveDHCP;
  std::function<Status(agent&, const Context&)> serveAPI;
  std::function<void(agent&, const Context&, bool linkUp)> applyPower;
  // The background tasks of run, in their start order. endStaleProcesses runs to completion.
  std::function<void(const Context&, Logger&)> enableWakeOnLAN;
  std::function<void(Logger&)> endStaleProcesses;
  std::function<void(agent&, const Context&)> superviseHelper;
  std::function<void(agent&, const Context&)> superviseHost;
  std::function<void(agent&, const Context&)> runStatusSampler;
  std::function<void(Logger&)> removeSunshineOnce;
  std::function<void(Logger&)> cleanupAfterUpdate;
  std::function<void(agent&, const Context&)> fixVddSettings;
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

  // Box API.
  Status serveAPI(const Context& ctx);
  http::Handler routes();
  http::Handler onlyFromLink(http::Handler next);
  http::Handler userProxy();
  void setHelper(int port, std::string token);
  struct helperTargetInfo {
    int port = 0;
    std::string token;
    bool available = false;
  };
  helperTargetInfo helperTarget();
  // {"available": bool} and, when not available, "reason".
  boost::json::object sharingStatus();

  // Streaming host.
  void superviseHost(const Context& ctx);
  void handlePair(http::ResponseWriter& w, http::Request& r);
  void handleUnpair(http::ResponseWriter& w, http::Request& r);
  void handleUnpairAll(http::ResponseWriter& w, http::Request& r);
  void handleDebugHost(http::ResponseWriter& w, http::Request& r);
  void handleHostLog(http::ResponseWriter& w, http::Request& r);
  void handleHostVideoTest(http::ResponseWriter& w, http::Request& r);

  // Status and power.
  void handleStatus(http::ResponseWriter& w, http::Request& r);
  void applyPower(const Context& ctx, bool linkUp);
  void handleSettings(http::ResponseWriter& w, http::Request& r);
  void handlePower(http::ResponseWriter& w, http::Request& r);

  // Fields, in the order of the record.
  Config cfg;
  Logger& log;
  // Shared pointers so the record builds where the other subsystems' types are not known; the
  // subsystem that owns each one fills it in newAgent.
  std::unique_ptr<settingsStore> settings;
  std::shared_ptr<updater> updates;
  std::shared_ptr<statusSampler> status;
  TimePoint started;
  int appliedStandby = -1;            // tick task only
  std::mutex helperMu;
  std::shared_ptr<hostState> host;
  std::mutex mu;
  std::timed_mutex pairing;           // try-locked only
  std::shared_ptr<captureState> capture;
  std::mutex display;

  agentOps ops;
  const Clock& clock;

 private:
  TimePoint lastLinkUp_{};                   // mu
  std::optional<adapterInfo> adapter_;      // mu
  std::string lastErr_;                      // mu
  int helperPort_ = 0;                       // helperMu
  std::string helperToken_;                  // helperMu
  std::optional<MonoTime> lastIPAttempt_;    // tick task only
  uint32_t linkIndex_ = 0;                   // tick task only

  // Every task the agent started (listeners, the background tasks of run); joined at destruction.
  struct task {
    std::thread thread;
    std::shared_ptr<Event> finished;
  };
  void spawn(std::function<void()> fn);
  std::mutex tasksMu_;
  std::vector<task> tasks_;

 public:
  server dhcp{"dhcp"};
  server api{"api"};
};

// Builds the agent with the real operations of every subsystem in this build.
std::unique_ptr<agent> newAgent(Logger& log, Config cfg);

}  // namespace ombrix
