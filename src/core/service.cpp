#include "core/service.h"

#include <memory>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "base/version.h"

namespace ombrix::core {

using namespace platform;

std::optional<startedRun> beginRun(const agentStartup& startup) {
  auto opened = startup.openLog();
  auto cfg = startup.loadConfig(*opened.log);
  if (!cfg) {
    opened.log->Printf("config: {}", cfg.error().text());
    if (startup.errors) *startup.errors << "error: config: " << cfg.error().text() << "\n" << std::flush;
    writeEvent(*opened.log, startup, eventKind::error, kEventStartFailed,
               "Ombrix Agent could not start: config: " + cfg.error().text());
    opened.close();
    return std::nullopt;
  }
  return startedRun{std::move(opened), std::move(*cfg)};
}

void writeEvent(Logger& log, const agentStartup& startup, eventKind kind, uint32_t id, const std::string& text) {
  if (!startup.reportEvent) return;
  if (auto st = startup.reportEvent(kind, id, text); !st)
    log.Printf("agent: event log: {}", st.error().text());
  else
    log.Printf("agent: event log: wrote {:?}", text);
}

std::pair<bool, uint32_t> service::Execute(const std::vector<std::string>&, controlQueue& requests,
                                           const statusReporter& report) const {
  report({.state = kServiceStartPending});
  auto run = beginRun(startup);
  if (!run) return {true, 1};
  auto& opened = run->opened;

  auto [ctx, cancel] = withCancel(Context::background());
  auto finished = std::make_shared<Event>();
  // The task may outlive this call when the agent is slow to stop: it keeps what it uses alive and
  // wakes the request queue only while this call still waits on it.
  struct waker {
    std::mutex mu;
    controlQueue* queue;
  };
  auto wake = std::make_shared<waker>();
  wake->queue = &requests;
  std::thread([log = opened.log, runAgent = startup.runAgent, cfg = std::move(run->cfg), ctx, finished, wake]() mutable {
    runAgent(*log, std::move(cfg), ctx);
    finished->set();
    std::lock_guard lock(wake->mu);
    if (wake->queue) wake->queue->wake();
  }).detach();

  report({.state = kServiceRunning, .accepts = kAcceptStop | kAcceptShutdown});
  writeEvent(*opened.log, startup, eventKind::information, kEventStarted,
             "Ombrix Agent " + std::string(kAgentVersion) + " started.");

  std::pair<bool, uint32_t> result{false, 0};
  for (;;) {
    auto req = requests.wait();
    if (!req) {
      if (finished->isSet()) break;
      continue;
    }
    if (req->cmd == kControlInterrogate) {
      report(req->current);
      continue;
    }
    if (req->cmd == kControlStop || req->cmd == kControlShutdown) {
      report({.state = kServiceStopPending});
      cancel();
      finished->waitFor(stopLimit);
      break;
    }
  }
  {
    std::lock_guard lock(wake->mu);
    wake->queue = nullptr;
  }
  cancel();
  writeEvent(*opened.log, startup, eventKind::information, kEventStopped, "Ombrix Agent stopped.");
  opened.close();
  return result;
}

}  // namespace ombrix::core
