/*
 * Runs the service's Execute against a fake dispatcher and a fake start-up, without a service
 * manager. Control requests go into a queue, often before Execute is called because it blocks the
 * calling thread; Execute takes them from there and sends its states back through the reporter.
 * The agent body runs with a context that a stop or shutdown cancels. The tests then look at the
 * returned pair, the order of the reports, the text on the console and how often the log was
 * closed.
 */
#include "core/service.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/event.h"
#include "base/version.h"
#include "support.h"

namespace ombrix::core {
namespace {

using namespace std::chrono_literals;
using namespace platform;

// A dispatcher that records every status report.
struct fakeDispatcher {
  // Guards `reports`, which a test may read through seen() while Execute reports from another
  // thread.
  std::mutex mu;
  std::vector<serviceStatus> reports;
  controlQueue requests;
  statusReporter reporter() {
    return [this](const serviceStatus& s) {
      std::lock_guard lock(mu);
      reports.push_back(s);
    };
  }
  std::vector<serviceStatus> seen() {
    std::lock_guard lock(mu);
    return reports;
  }
};

// Builds the start-up functions around shared state. `closes` counts how often the log was closed;
// the tests that check it after Execute expect exactly 1, whether the start failed, the agent
// ended or it was left behind.
struct fakeStartup {
  std::shared_ptr<std::ostringstream> console = std::make_shared<std::ostringstream>();
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  Result<Config> config = Config{};
  // Blocks until the context is cancelled, so a test that keeps this body must queue a stop
  // request or Execute has no reason to return.
  std::function<void(Logger&, Config, const Context&)> agentBody = [](Logger&, Config, const Context& ctx) {
    ctx.wait();
  };

  // `agentBody` is copied here, so a test must replace it before calling startup(). `config` is
  // read through `this` only when loadConfig runs, so this object must outlive the service's use
  // of it.
  agentStartup startup() {
    agentStartup s;
    s.openLog = [this] {
      // The logger gets a bare pointer to the console stream and does not own it; the stream must
      // live as long as something may still log.
      auto log = std::make_shared<lineLogger>(platform::appendFile(), console.get());
      return openedLog{log, [log, closes = closes] {
                         ++*closes;
                         log->close();
                       }};
    };
    s.loadConfig = [this](Logger&) { return config; };
    s.runAgent = agentBody;
    return s;
  }
};

const serviceStatus kStartPending{.state = kServiceStartPending};
// Only the running state names controls it accepts; the two pending states leave `accepts` at its
// default.
const serviceStatus kRunning{.state = kServiceRunning, .accepts = kAcceptStop | kAcceptShutdown};
const serviceStatus kStopPending{.state = kServiceStopPending};

TEST(ServiceExecute, ConfigFailureStopsWithServiceSpecificCodeOne) {
  fakeDispatcher d;
  fakeStartup f;
  f.config = fail("parse C:\\ProgramData\\Ombrix\\agent.json: invalid character");
  bool agentRan = false;
  f.agentBody = [&](Logger&, Config, const Context&) { agentRan = true; };
  service svc{f.startup()};
  auto [specific, code] = svc.Execute({"ignored"}, d.requests, d.reporter());
  EXPECT_TRUE(specific);
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(agentRan);
  // A refused configuration ends the start early: neither the running nor the stop-pending state
  // is reported.
  EXPECT_EQ(d.seen(), std::vector<serviceStatus>{kStartPending});
  EXPECT_TRUE(f.console->str().ends_with(" config: parse C:\\ProgramData\\Ombrix\\agent.json: invalid character\n"));
  EXPECT_EQ(*f.closes, 1);
}

TEST(ServiceExecute, StopAndShutdownEndTheAgent) {
  for (uint32_t cmd : {kControlStop, kControlShutdown}) {
    fakeDispatcher d;
    fakeStartup f;
    auto agentEnded = std::make_shared<Event>();
    f.agentBody = [agentEnded](Logger& log, Config, const Context& ctx) {
      ctx.wait();
      log.Printf("agent stopped");
      agentEnded->set();
    };
    service svc{f.startup()};
    serviceStatus current = kRunning;
    // An interrogation is answered with the status that came in the request, so this changed copy
    // must turn up among the reports, between running and stop pending. The pause adds no report.
    current.checkPoint = 7;  // marks the answer to the interrogation
    d.requests.push({kControlInterrogate, current});
    d.requests.push({kControlPause, current});  // not accepted: ignored
    d.requests.push({cmd, kRunning});
    auto [specific, code] = svc.Execute({}, d.requests, d.reporter());
    EXPECT_FALSE(specific);
    EXPECT_EQ(code, 0u);
    // Already set when Execute returns, which shows that Execute waited for the agent to finish.
    EXPECT_TRUE(agentEnded->isSet());
    EXPECT_EQ(d.seen(), (std::vector<serviceStatus>{kStartPending, kRunning, current, kStopPending})) << cmd;
    EXPECT_EQ(*f.closes, 1);
  }
}

TEST(ServiceExecute, InterrogateKeepsTheServiceRunning) {
  fakeDispatcher d;
  fakeStartup f;
  auto cancelled = std::make_shared<Event>();
  f.agentBody = [cancelled](Logger&, Config, const Context& ctx) {
    ctx.wait();
    cancelled->set();
  };
  service svc{f.startup()};
  std::pair<bool, uint32_t> result;
  // Execute needs its own thread here, because the stop request is sent only after the state in
  // between has been checked.
  std::thread t([&] { result = svc.Execute({}, d.requests, d.reporter()); });
  d.requests.push({kControlInterrogate, kRunning});
  // Polls for the three reports for about 5 seconds at most (1000 times 5 ms), then lets the
  // comparison below fail instead of hanging.
  for (int i = 0; i < 1000 && d.seen().size() < 3; i++) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(d.seen(), (std::vector<serviceStatus>{kStartPending, kRunning, kRunning}));
  EXPECT_FALSE(cancelled->isSet());
  d.requests.push({kControlStop, kRunning});
  t.join();
  EXPECT_TRUE(cancelled->isSet());
}

TEST(ServiceExecute, AgentEndingOnItsOwnEndsTheService) {
  fakeDispatcher d;
  fakeStartup f;
  f.agentBody = [](Logger&, Config, const Context&) {};
  service svc{f.startup()};
  auto [specific, code] = svc.Execute({}, d.requests, d.reporter());
  EXPECT_FALSE(specific);
  EXPECT_EQ(code, 0u);
  auto seen = d.seen();
  // Only the first report is pinned; the test leaves open which ones follow when the agent ends at
  // once.
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen.front(), kStartPending);
  EXPECT_EQ(*f.closes, 1);
}

TEST(ServiceExecute, SlowAgentIsLeftBehindAfterTheStopLimit) {
  fakeDispatcher d;
  fakeStartup f;
  // The events are shared pointers copied into the body, so an agent that outlives Execute still
  // has valid ones.
  auto release = std::make_shared<Event>();
  auto agentEnded = std::make_shared<Event>();
  f.agentBody = [release, agentEnded](Logger& log, Config, const Context& ctx) {
    ctx.wait();
    // `release` is set only after Execute has returned, so Execute has to give up waiting by
    // itself. It still returns the same pair as for a timely stop and closes the log while the
    // agent is running.
    release->waitFor(30s);  // slower than the limit
    log.Printf("agent stopped late");  // the closed log must take this safely
    agentEnded->set();
  };
  service svc{f.startup()};
  d.requests.push({kControlStop, kRunning});
  auto [specific, code] = svc.Execute({}, d.requests, d.reporter());
  EXPECT_FALSE(specific);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(agentEnded->isSet());
  EXPECT_EQ(d.seen().back(), kStopPending);
  EXPECT_EQ(*f.closes, 1);
  // Lets the late agent finish before `f` goes away, since its logger points at the console that
  // `f` holds.
  release->set();
  EXPECT_TRUE(agentEnded->waitFor(10s));
}

}  // namespace
}  // namespace ombrix::core

namespace ombrix::core {
namespace {

// The event log sees the service's start and stop, or its failure to start with the reason; each
// written before the log closes, and each outcome in the log.
TEST(ServiceExecute, EventLogGetsStartStopAndFailure) {
  using platform::eventKind;
  // `wantLogEnds` holds only the ends of the lines, so what a line starts with is left open.
  struct testCase {
    const char* name;
    Result<Config> config;
    bool agentEndsAlone;
    Status reportResult;
    std::vector<std::string> wantEvents;
    std::vector<std::string> wantLogEnds;
  };
  const std::string started = "Ombrix Agent " + std::string(kAgentVersion) + " started.";
  const testCase cases[] = {
      {"stopped by a request",
       Config{},
       false,
       ok(),
       {"information 1 " + started, "information 2 Ombrix Agent stopped."},
       {" agent: event log: wrote \"" + started + "\"", " agent: event log: wrote \"Ombrix Agent stopped.\""}},
      {"the agent ended on its own",
       Config{},
       true,
       ok(),
       {"information 1 " + started, "information 2 Ombrix Agent stopped."},
       {" agent: event log: wrote \"" + started + "\"", " agent: event log: wrote \"Ombrix Agent stopped.\""}},
      {"the configuration refused",
       fail("api_port out of range"),
       false,
       ok(),
       {"error 3 Ombrix Agent could not start: config: api_port out of range"},
       {" config: api_port out of range",
        " agent: event log: wrote \"Ombrix Agent could not start: config: api_port out of range\""}},
      {"the event log refuses",
       fail("api_port out of range"),
       false,
       fail("ReportEvent: Access is denied."),
       {"error 3 Ombrix Agent could not start: config: api_port out of range"},
       {" config: api_port out of range", " agent: event log: ReportEvent: Access is denied."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeDispatcher d;
    fakeStartup f;
    f.config = c.config;
    if (c.agentEndsAlone) f.agentBody = [](Logger&, Config, const Context&) {};
    std::vector<std::string> events;
    // Taken after `agentBody` was replaced, because startup() copies it.
    auto s = f.startup();
    // Stands in for the event log: it checks that the log is still open, records the event and
    // returns the result the case asks for. A refusal must appear in the log instead of the
    // "wrote" line.
    s.reportEvent = [&](eventKind kind, uint32_t id, const std::string& text) -> Status {
      EXPECT_EQ(*f.closes, 0) << "the event comes after the log was closed: " << text;
      events.push_back(std::string(kind == eventKind::error ? "error" : "information") + " " + std::to_string(id) + " " +
                       text);
      return c.reportResult;
    };
    // Queued beforehand because Execute blocks; the default body would otherwise wait for a
    // cancellation that never comes.
    if (!c.agentEndsAlone) d.requests.push({kControlStop, kRunning});
    service svc{s};
    (void)svc.Execute({}, d.requests, d.reporter());
    EXPECT_EQ(events, c.wantEvents);
    std::vector<std::string> lines;
    std::istringstream log(f.console->str());
    for (std::string line; std::getline(log, line);)
      if (line.find(" config: ") != std::string::npos || line.find(" agent: event log: ") != std::string::npos)
        lines.push_back(line);
    // Stops here on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.wantLogEnds.size()) << f.console->str();
    for (size_t i = 0; i < lines.size(); i++) EXPECT_TRUE(lines[i].ends_with(c.wantLogEnds[i])) << lines[i];
  }
}

// A console run has no event log: nothing is written and nothing said about it.
TEST(ServiceExecute, NoEventLogNoEventLines) {
  fakeDispatcher d;
  fakeStartup f;
  d.requests.push({kControlStop, kRunning});
  // startup() leaves `reportEvent` unset, which is how a run without an event log looks to the
  // service.
  service svc{f.startup()};
  (void)svc.Execute({}, d.requests, d.reporter());
  EXPECT_EQ(f.console->str().find("event log"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::core
