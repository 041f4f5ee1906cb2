/*
 * Drives the agent's loop against a fake system and mostly a fake clock, so that back-off delays
 * and tick times can be checked exactly without waiting for them. A scan result is set, tick() is
 * called, and the test looks at what the agent did: which operations ran, what it logged and
 * whether its DHCP and API listeners started, stayed or stopped. The listeners run on real
 * threads, so tests wait for their events or poll counters before reading what they left behind.
 * The AgentRun tests call run() itself to cover start tasks, tick timing and cancellation.
 */
#include "core/agent.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support.h"
#include "support/log.h"

namespace ombrix::core {

using testsupport::FakeClock;
namespace {

using namespace std::chrono_literals;
using testsupport::memoryLog;

// The system as the loop sees it, with listeners that run until cancelled unless told otherwise.
struct fakeSystem {
  // Taken inside the operations, which the loop and the listener threads call. The two run
  // counters are atomic, so tests can poll them without it.
  std::mutex mu;
  // Has three states: an error for a failed scan, an empty optional for no adapter, or the adapter
  // found.
  Result<std::optional<adapterInfo>> scan = std::optional<adapterInfo>{};
  int scans = 0;
  int staticCalls = 0;
  Status staticResult;
  std::vector<bool> power;
  std::vector<uint32_t> dhcpIndexes;
  std::atomic<int> dhcpRuns{0};
  std::atomic<int> apiRuns{0};
  // What one run of the DHCP listener does; by default it serves until cancelled.
  std::function<Status(const Context&)> dhcpRun = [](const Context& ctx) {
    ctx.wait();
    return ok();
  };

  // What the address assignment does besides counting; set before the agent runs.
  std::function<void(const Context&)> staticRun;

  void setScan(Result<std::optional<adapterInfo>> r) {
    std::lock_guard lock(mu);
    scan = std::move(r);
  }

  // The operations capture this object by pointer, so it must outlive the agent using them. They
  // read its fields at call time, so setScan takes effect at the next scan, even in the middle of
  // a tick.
  agentOps ops() {
    agentOps o;
    o.findAdapter = [this](const Config&) {
      std::lock_guard lock(mu);
      scans++;
      return scan;
    };
    o.ensureStaticIP = [this](const Context& ctx, const adapterInfo&, const Config&) {
      // Called before the lock is taken: the hook may call setScan, which locks the same
      // non-recursive mutex, or block until cancelled.
      if (staticRun) staticRun(ctx);
      std::lock_guard lock(mu);
      staticCalls++;
      return staticResult;
    };
    o.applyPower = [this](agent&, const Context&, bool up) {
      std::lock_guard lock(mu);
      power.push_back(up);
    };
    o.serveDHCP = [this](agent&, const Context& ctx, uint32_t index) {
      {
        std::lock_guard lock(mu);
        dhcpIndexes.push_back(index);
      }
      // Raised after the index is stored, so a test that has seen the count can rely on the index
      // being there.
      dhcpRuns++;
      std::function<Status(const Context&)> run;
      {
        std::lock_guard lock(mu);
        // Copied under the lock but called outside it: a run lasts until cancelled, and holding
        // the mutex that long would block the next scan.
        run = dhcpRun;
      }
      return run(ctx);
    };
    o.serveAPI = [this](agent&, const Context& ctx) {
      apiRuns++;
      ctx.wait();
      return Status{};
    };
    return o;
  }
};

// An address in addrs but not in ready is on the adapter but cannot be used yet, as during its
// duplicate-address test.
adapterInfo cable(uint32_t index, std::vector<IPv4> addrs, std::vector<IPv4> ready) {
  adapterInfo a;
  a.Index = index;
  a.Name = "Thunderbolt";
  a.Description = "Thunderbolt(TM) Networking";
  a.Up = true;
  a.IPv4 = std::move(addrs);
  a.ReadyIPv4 = std::move(ready);
  return a;
}

// The address the agent assigns with a default Config, as the expected log lines show.
const IPv4 kBox{10, 77, 0, 1};
const IPv4 kLinkLocal{169, 254, 3, 4};

class AgentLoop : public ::testing::Test {
 protected:
  FakeClock clock;
  memoryLog log;
  fakeSystem sys;
  // Declared after the log, system and clock it refers to, so it is built after them and destroyed
  // before them.
  std::unique_ptr<agent> a = std::make_unique<agent>(log, Config{}, sys.ops(), clock);
  Context ctx = Context::background();

  // Waits (bounded) until the listener's current run has returned.
  static void waitEnded(const server& s) {
    // done belongs to one run of a listener and a restart replaces it. Tests therefore compare
    // these pointers to tell a listener that kept running from one that was started again.
    ASSERT_TRUE(s.done);
    ASSERT_TRUE(s.done->waitFor(10s));
  }
  // Polls in real time, at most 1000 times 5 ms or about five seconds, because the fake clock has
  // no hold on when listener threads get to run.
  static bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return cond();
  }
};

TEST_F(AgentLoop, ReadyBoxAddressStartsBothListenersOnceAndLogsOnlyTheLink) {
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  ASSERT_TRUE(a->dhcp().running());
  ASSERT_TRUE(a->api().running());
  auto dhcpDone = a->dhcp().done;
  auto apiDone = a->api().done;
  for (int i = 0; i < 3; i++) {
    clock.advance(2s);
    a->tick(ctx);
  }
  EXPECT_EQ(a->dhcp().done, dhcpDone);
  EXPECT_EQ(a->api().done, apiDone);
  // running() can be true before the thread has entered the operation, so both counts are awaited
  // before the recorded index is read.
  EXPECT_TRUE(eventually([&] { return sys.dhcpRuns == 1 && sys.apiRuns == 1; }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"link: found \"Thunderbolt(TM) Networking\" (Thunderbolt, index 7)"});
  // The box address is the adapter's only address, so nothing has to be assigned.
  EXPECT_EQ(sys.staticCalls, 0);
  EXPECT_EQ(sys.dhcpIndexes, std::vector<uint32_t>{7});
  // The power operation is applied on each tick, not just when the link changes: one first tick
  // and three more.
  EXPECT_EQ(sys.power, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(a->lastLinkUpTime(), clock.wallNow());
  ASSERT_TRUE(a->currentAdapter());
  EXPECT_EQ(a->currentAdapter()->Index, 7u);
}

TEST_F(AgentLoop, AddressNotYetReadyStartsNothing) {
  sys.setScan(cable(7, {kBox}, {}));
  a->tick(ctx);
  EXPECT_FALSE(a->dhcp().running());
  EXPECT_FALSE(a->api().running());
  // The address is present and only has to become ready; assigning it again is not called for.
  EXPECT_EQ(sys.staticCalls, 0);
  sys.setScan(cable(7, {kBox}, {kBox}));
  clock.advance(2s);
  a->tick(ctx);
  EXPECT_TRUE(a->dhcp().running());
  EXPECT_TRUE(a->api().running());
}

TEST_F(AgentLoop, ExtraAddressIsReappliedEveryTenSecondsWhileListenersKeepRunning) {
  sys.setScan(cable(7, {kBox, kLinkLocal}, {kBox, kLinkLocal}));
  a->tick(ctx);
  EXPECT_EQ(sys.staticCalls, 1);
  // An extra address is enough to trigger the assignment, but as the box address is ready the
  // listeners start all the same.
  EXPECT_EQ(log.count("link: assigning 10.77.0.1/24 to \"Thunderbolt\" (has [10.77.0.1 169.254.3.4])"), 1);
  ASSERT_TRUE(a->dhcp().running());
  auto dhcpDone = a->dhcp().done;
  auto apiDone = a->api().done;

  // Ticks at 2, 4, 6, 8 seconds: too early for another attempt.
  for (int i = 0; i < 4; i++) {
    clock.advance(2s);
    a->tick(ctx);
  }
  EXPECT_EQ(sys.staticCalls, 1);
  clock.advance(1999ms);  // 9.999 s
  a->tick(ctx);
  EXPECT_EQ(sys.staticCalls, 1);
  clock.advance(1ms);  // 10 s
  a->tick(ctx);
  EXPECT_EQ(sys.staticCalls, 2);
  // The interval counts from the last attempt: attempts at 0 and 10 seconds put the next one at
  // 20.
  clock.advance(10s);
  a->tick(ctx);
  EXPECT_EQ(sys.staticCalls, 3);

  EXPECT_EQ(a->dhcp().done, dhcpDone);
  EXPECT_EQ(a->api().done, apiDone);
  EXPECT_TRUE(a->dhcp().running());
  EXPECT_TRUE(a->api().running());
}

TEST_F(AgentLoop, TheTickThatAssignsTheAddressStartsTheListenersOnceItIsReady) {
  struct {
    const char* name;
    std::optional<adapterInfo> after;  // what the scan shows once the address is assigned
    bool started;
  } cases[] = {
      {"ready at once", cable(7, {kBox}, {kBox}), true},
      {"still in its duplicate-address test", cable(7, {kBox}, {}), false},
      {"another adapter by now", cable(8, {kBox}, {kBox}), false},
      {"gone by now", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSystem s;
    agent fresh(log, Config{}, s.ops(), clock);
    s.setScan(cable(7, {}, {}));
    // Changes the scan while the assignment is under way. Listeners can only start in this same
    // tick if the agent scans again afterwards, and they must not start on an adapter with another
    // index.
    s.staticRun = [&](const Context&) { s.setScan(c.after); };
    fresh.tick(ctx);
    EXPECT_EQ(s.staticCalls, 1);
    EXPECT_EQ(fresh.dhcp().running(), c.started);
    EXPECT_EQ(fresh.api().running(), c.started);
    // Ends the listener threads while the fake system they use still exists.
    fresh.stopServers();
  }
}

TEST_F(AgentLoop, MissingBoxAddressIsAppliedAndStopsListeners) {
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  ASSERT_TRUE(a->dhcp().running());
  auto dhcpDone = a->dhcp().done;

  // The assignment fails here, yet the listeners must still stop, since the address they served is
  // gone.
  sys.staticResult = fail("set static ip on \"Thunderbolt\": exec: \"powershell.exe\": executable file not found");
  sys.setScan(cable(7, {kLinkLocal}, {kLinkLocal}));
  clock.advance(2s);
  a->tick(ctx);
  EXPECT_FALSE(a->dhcp().cancel);
  // Already set when tick() returns, so the tick waited for the old run to end and did not just
  // cancel it.
  EXPECT_TRUE(dhcpDone->isSet());
  EXPECT_EQ(sys.staticCalls, 1);
  EXPECT_EQ(log.count("link: assigning 10.77.0.1/24 to \"Thunderbolt\" (has [169.254.3.4])"), 1);
  // The error carries its own wording, without a prefix.
  EXPECT_EQ(log.count("error: set static ip on \"Thunderbolt\": exec: \"powershell.exe\": executable file not found"),
            1);
  EXPECT_EQ(a->lastError(), "set static ip on \"Thunderbolt\": exec: \"powershell.exe\": executable file not found");
}

TEST_F(AgentLoop, IndexChangeRestartsListenersOnceOnTheNewIndex) {
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  auto oldDhcp = a->dhcp().done;
  auto oldApi = a->api().done;

  sys.setScan(cable(9, {kBox}, {kBox}));
  clock.advance(2s);
  a->tick(ctx);
  // The old runs have ended by the time the tick returns, although the same tick started new ones.
  EXPECT_TRUE(oldDhcp->isSet());
  EXPECT_TRUE(oldApi->isSet());
  ASSERT_TRUE(a->dhcp().running());
  auto newDhcp = a->dhcp().done;
  EXPECT_NE(newDhcp, oldDhcp);

  // A further tick with the same index must leave the new listener alone.
  clock.advance(2s);
  a->tick(ctx);
  EXPECT_EQ(a->dhcp().done, newDhcp);
  EXPECT_TRUE(eventually([&] { return sys.dhcpRuns == 2; }));
  {
    std::lock_guard lock(sys.mu);
    EXPECT_EQ(sys.dhcpIndexes, (std::vector<uint32_t>{7, 9}));
  }
  EXPECT_EQ(log.count("link: found \"Thunderbolt(TM) Networking\" (Thunderbolt, index 9)"), 1);
}

TEST_F(AgentLoop, PullingTheCableLogsOnceAndStopsListeners) {
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  ASSERT_TRUE(a->dhcp().running());

  struct {
    const char* name;
    std::optional<adapterInfo> scan;
  } gone[] = {{"no adapter", std::nullopt}, {"adapter down", [] {
                 // Keeps its ready box address, so being down alone must make the agent treat the
                 // adapter as gone.
                 auto c = cable(7, {kBox}, {kBox});
                 c.Up = false;
                 return std::optional<adapterInfo>(c);
               }()}};
  for (const auto& g : gone) {
    SCOPED_TRACE(g.name);
    sys.setScan(cable(7, {kBox}, {kBox}));
    clock.advance(2s);
    a->tick(ctx);
    ASSERT_TRUE(a->dhcp().running());
    // Plugging the cable back in logs a line of its own, which is dropped here so that only the
    // messages about the loss are compared.
    log.clear();

    sys.setScan(g.scan);
    for (int i = 0; i < 3; i++) {
      clock.advance(2s);
      a->tick(ctx);
    }
    // Three ticks without the cable, each said once: what went and what the agent now waits for.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "link: Thunderbolt adapter gone or down",
                               "link: waiting for a network adapter whose description contains \"usb4\" or "
                               "\"thunderbolt\" (adapter_match)",
                           }));
    EXPECT_FALSE(a->dhcp().cancel);
    EXPECT_FALSE(a->api().cancel);
    std::lock_guard lock(sys.mu);
    // The last call must switch power handling to the state without a link.
    EXPECT_FALSE(sys.power.back());
  }
}

TEST_F(AgentLoop, ScanFailureLeavesRunningListenersAndTheAdapterAlone) {
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  auto dhcpDone = a->dhcp().done;
  size_t powerCalls = sys.power.size();

  // A failed scan tells nothing about the cable, so the agent has to keep what it knew: the same
  // listeners, the same adapter and no further power call. The error comes on two ticks but is
  // logged once.
  sys.setScan(fail("GetAdaptersAddresses: out of memory"));
  for (int i = 0; i < 2; i++) {
    clock.advance(2s);
    a->tick(ctx);
  }
  EXPECT_EQ(a->dhcp().done, dhcpDone);
  EXPECT_TRUE(a->dhcp().running());
  EXPECT_TRUE(a->api().running());
  EXPECT_EQ(log.count("error: adapter scan: GetAdaptersAddresses: out of memory"), 1);
  ASSERT_TRUE(a->currentAdapter());
  EXPECT_EQ(a->currentAdapter()->Index, 7u);
  EXPECT_EQ(sys.power.size(), powerCalls);
}

TEST_F(AgentLoop, NoteErrLogsOnlyChanges) {
  // A note is compared with the one just before it, not with the whole history: A, B, A logs three
  // lines, while A, A logs one.
  struct {
    std::vector<std::string> notes;
    int logged;
  } cases[] = {{{"A", "A"}, 1}, {{"A", "B", "A"}, 3}, {{"A", "A", "B", "B", "A"}, 3}};
  for (const auto& c : cases) {
    memoryLog l;
    agent fresh(l, Config{}, agentOps{}, clock);
    for (const auto& n : c.notes) fresh.noteErr(n);
    EXPECT_EQ(static_cast<int>(l.lines().size()), c.logged);
    EXPECT_EQ(l.lines().front(), "error: " + c.notes.front());
    EXPECT_EQ(fresh.lastError(), c.notes.back());
  }
}

TEST_F(AgentLoop, FailingListenerBacksOffAndLogsItsErrorOnce) {
  // Returns at once, so each run ends without the fake clock moving and counts as a quick failure.
  sys.dhcpRun = [](const Context&) { return Status(fail("listen udp 10.77.0.1:67: bind: address in use")); };
  sys.setScan(cable(7, {kBox}, {kBox}));

  std::vector<int> delays;
  a->tick(ctx);
  for (int run = 1; run <= 17; run++) {
    waitEnded(a->dhcp());
    MonoTime retryAt;
    {
      // The listener's own thread updates these fields, so they are read under the server's mutex.
      std::lock_guard lock(a->dhcp().mu);
      retryAt = a->dhcp().retryAt;
      EXPECT_EQ(a->dhcp().failures, run);
    }
    delays.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(retryAt - clock.monoNow()).count()));
    auto before = a->dhcp().done;
    // A tick before the delay has passed does not restart it; the first one at retryAt does.
    clock.advance(retryAt - 1ms - clock.monoNow());
    a->tick(ctx);
    EXPECT_EQ(a->dhcp().done, before);
    clock.advance(retryAt - clock.monoNow());
    a->tick(ctx);
    EXPECT_NE(a->dhcp().done, before);
  }
  // The delay is the number of failures times 2 seconds, capped at 30: the fifteenth failure
  // reaches the cap and the next two stay there.
  EXPECT_EQ(delays, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 30, 30}));
  EXPECT_EQ(log.count("error: dhcp: listen udp 10.77.0.1:67: bind: address in use"), 1);
  EXPECT_TRUE(a->api().running());  // the API listener is not affected
}

// The box's clock set back or forward an hour (a time sync, a dual boot) while a back-off is pending
// and an extra address is on the adapter: the restarts and the re-applications keep their rhythm.
TEST_F(AgentLoop, WallClockStepsKeepTheBackOffAndTheAddressRhythm) {
  for (auto step : {-std::chrono::hours(1), std::chrono::hours(1)}) {
    SCOPED_TRACE(step.count() < 0 ? "clock set back" : "clock set forward");
    fakeSystem s;
    s.dhcpRun = [](const Context&) { return Status(fail("quick failure")); };
    s.setScan(cable(7, {kBox, kLinkLocal}, {kBox, kLinkLocal}));
    agent fresh(log, Config{}, s.ops(), clock);
    std::vector<int> applied, started;
    int lastStatic = 0, lastRuns = 0;
    for (int t = 0; t <= 20; t++) {
      // At second 1 both waits are pending: the first restart is due at 2 and the next assignment
      // at 10.
      if (t == 1) clock.stepWall(step);
      fresh.tick(ctx);
      // Lets the failure be recorded at this second, before the clock moves on; otherwise the
      // delay would count from a later time.
      if (fresh.dhcp().done) waitEnded(fresh.dhcp());
      if (s.staticCalls != lastStatic) applied.push_back(t);
      if (s.dhcpRuns != lastRuns) started.push_back(t);
      lastStatic = s.staticCalls;
      lastRuns = s.dhcpRuns;
      clock.advance(1s);
    }
    EXPECT_EQ(applied, (std::vector<int>{0, 10, 20}));
    // Failures × 2 s after each quick failure: 2, 4, 6, 8.
    EXPECT_EQ(started, (std::vector<int>{0, 2, 6, 12, 20}));
    fresh.stopServers();
  }
}

TEST_F(AgentLoop, RunLongerThanAMinuteResetsTheBackOff) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  sys.dhcpRun = [&](const Context&) {
    // Three quick failures build up a back-off, and the fourth run stays alive until released. The
    // 20 second limit keeps a failing test from hanging.
    if (runs++ < 3) return Status(fail("quick failure"));
    std::unique_lock lock(m);
    cv.wait_for(lock, 20s, [&] { return release; });
    return Status(fail("failed after a long run"));
  };
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  for (int i = 0; i < 3; i++) {
    waitEnded(a->dhcp());
    {
      std::lock_guard lock(a->dhcp().mu);
      // Moves straight to the time of the retry, so the next tick starts another run.
      clock.advance(a->dhcp().retryAt - clock.monoNow());
    }
    a->tick(ctx);
  }
  {
    std::lock_guard lock(a->dhcp().mu);
    EXPECT_EQ(a->dhcp().failures, 3);
  }
  // The fourth run must have begun before the clock jumps, or the 61 seconds would not count
  // towards its length.
  ASSERT_TRUE(eventually([&] { return runs.load() == 4; }));
  clock.advance(61s);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  waitEnded(a->dhcp());
  std::lock_guard lock(a->dhcp().mu);
  // One failure instead of four, so the next delay is 2 seconds again and not 8.
  EXPECT_EQ(a->dhcp().failures, 1);
  EXPECT_EQ(a->dhcp().retryAt, clock.monoNow() + 2s);
}

TEST_F(AgentLoop, ListenerEndingWithoutErrorBacksOffSilently) {
  sys.dhcpRun = [](const Context&) { return Status{}; };
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  waitEnded(a->dhcp());
  std::lock_guard lock(a->dhcp().mu);
  // Ending without being asked counts as a failure for the back-off even when there is no error to
  // log.
  EXPECT_EQ(a->dhcp().failures, 1);
  EXPECT_EQ(a->dhcp().retryAt, clock.monoNow() + 2s);
  EXPECT_EQ(log.lines().size(), 1u);  // only the link line
}

TEST_F(AgentLoop, StopClearsTheBackOffAndNeverCountsAsAFailure) {
  sys.dhcpRun = [](const Context&) { return Status(fail("quick failure")); };
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  waitEnded(a->dhcp());
  a->stopServers();
  {
    std::lock_guard lock(a->dhcp().mu);
    EXPECT_EQ(a->dhcp().failures, 0);
    // With the retry time cleared, a later start does not have to sit out the old delay.
    EXPECT_EQ(a->dhcp().retryAt, MonoTime{});
  }
  // A listener stopped by cancellation leaves no back-off and no error.
  a->tick(ctx);
  // The API listener is stopped here while waiting on its context, so this end comes from the
  // cancellation and must not be counted.
  a->stopServers();
  std::lock_guard lock(a->api().mu);
  EXPECT_EQ(a->api().failures, 0);
  EXPECT_EQ(log.count("error: api: context canceled"), 0);
}

TEST_F(AgentLoop, SlowListenerIsAbandonedWithAWarning) {
  // Shared with the listener by value, because the agent gives up on that thread and it may still
  // use the event after the test has let go of it.
  auto released = std::make_shared<Event>();
  sys.dhcpRun = [released](const Context&) {
    released->waitFor(30s);  // ignores the cancellation
    return Status{};
  };
  sys.setScan(cable(7, {kBox}, {kBox}));
  a->tick(ctx);
  // The run has to be inside its wait before the stop, or there would be nothing slow to stop.
  ASSERT_TRUE(eventually([&] { return sys.dhcpRuns == 1; }));
  a->stopServers();
  EXPECT_EQ(log.count("warning: dhcp server slow to stop"), 1);
  EXPECT_EQ(log.count("warning: api server slow to stop"), 0);
  EXPECT_FALSE(a->dhcp().cancel);
  // The agent lets go of the abandoned run: cancel and done are cleared although the thread has
  // not returned.
  EXPECT_FALSE(a->dhcp().done);
  // Lets the abandoned thread finish now instead of after its 30 seconds.
  released->set();
}

TEST(AgentRun, FirstTickComesBeforeAnyWaitAndStaleProcessesEndFirst) {
  memoryLog log;
  FakeClock clock;
  std::atomic<int> scans{0};
  std::atomic<bool> staleEnded{false};
  std::atomic<bool> helperSawStaleEnded{false};
  auto helperStarted = std::make_shared<Event>();
  agentOps ops;
  ops.findAdapter = [&](const Config&) -> Result<std::optional<adapterInfo>> {
    scans++;
    return std::optional<adapterInfo>{};
  };
  ops.startOrder = {
      {[&](agent&, const Context&) {
         // Gives the second task time to overtake if the first were not awaited; the flag it reads
         // would then still be false.
         std::this_thread::sleep_for(50ms);
         staleEnded = true;
       },
       /*awaited=*/true},
      {[&, helperStarted](agent&, const Context&) {
        helperSawStaleEnded = staleEnded.load();
        helperStarted->set();
      }},
  };
  Config cfg;
  cfg.BoxIP = "10.80.0.1";
  cfg.ClientIP = "10.80.0.9";
  cfg.APIPort = 1234;
  agent a(log, cfg, std::move(ops), clock);
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();  // a run whose context is already cancelled still ticks once
  a.run(ctx);
  EXPECT_EQ(scans.load(), 1);
  // The second task is not awaited by the agent, so it may start late and the test waits for it.
  ASSERT_TRUE(helperStarted->waitFor(10s));
  EXPECT_TRUE(helperSawStaleEnded.load());
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  // The settings differ from the defaults to show that the line prints the configuration in use.
  EXPECT_EQ(lines.front(), "Ombrix agent 0.10.3 starting (box 10.80.0.1, mac 10.80.0.9, api port 1234)");
  EXPECT_EQ(lines.back(), "agent stopped");
}

TEST(AgentRun, TicksEveryTwoSecondsAndALongTickIsFollowedAtOnce) {
  memoryLog log;
  FakeClock clock;
  auto start = clock.monoNow();
  std::mutex m;
  std::vector<Duration> ticks;
  agentOps ops;
  ops.findAdapter = [&](const Config&) -> Result<std::optional<adapterInfo>> {
    std::lock_guard lock(m);
    ticks.push_back(clock.monoNow() - start);
    // Moving the clock inside the scan makes the third tick last from 4 to 9 seconds.
    if (ticks.size() == 3) clock.advance(5s);  // a tick that takes five seconds
    return std::optional<adapterInfo>{};
  };
  agent a(log, Config{}, std::move(ops), clock);
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread runner([&, c = ctx] { a.run(c); });
  // Waits for the loop to be asleep after each move, so that a tick's work is not overtaken by the
  // next step.
  auto step = [&](Duration d) {
    clock.advance(d);
    ASSERT_TRUE(clock.awaitSleepers(1));
  };
  ASSERT_TRUE(clock.awaitSleepers(1));
  step(1999ms);  // not yet
  step(1ms);
  step(2s);      // the long tick at 4 ends at 9: the tick due at 6 runs at once, 8 is dropped
  step(1s);
  step(2s);
  // Must wake the loop from its sleep, as the fake clock does not move again.
  cancel();
  runner.join();
  EXPECT_EQ(ticks, (std::vector<Duration>{0s, 2s, 4s, 9s, 10s, 12s}));
  EXPECT_EQ(log.lines().back(), "agent stopped");
}

TEST(AgentRun, StoppingTheAgentCancelsATickBlockedInTheAddressAssignment) {
  memoryLog log;
  fakeSystem sys;
  sys.setScan(cable(7, {kLinkLocal}, {kLinkLocal}));
  auto entered = std::make_shared<Event>();
  std::atomic<bool> cancelledInTime{false};
  sys.staticRun = [&, entered](const Context& c) {
    entered->set();
    // Sleeps in real time, so the test ends quickly only if cancelling the run reaches the context
    // handed to the assignment.
    cancelledInTime = c.sleepFor(30s);  // PowerShell that does not come back by itself
  };
  FakeClock clock;
  agent a(log, Config{}, sys.ops(), clock);
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread runner([&, c = ctx] { a.run(c); });
  // Cancelling before this point could end the run without a tick being blocked in the assignment.
  ASSERT_TRUE(entered->waitFor(10s));
  cancel();
  runner.join();
  EXPECT_TRUE(cancelledInTime.load());
  EXPECT_EQ(log.lines().back(), "agent stopped");
}

TEST(AgentRun, AStartTaskWithALimitRunsUnderAContextThatEndsWithIt) {
  memoryLog log;
  FakeClock clock;
  auto limitedEnded = std::make_shared<Event>();
  auto unlimitedEnded = std::make_shared<Event>();
  agentOps ops;
  ops.startOrder = {
      {[limitedEnded](agent&, const Context& c) {
         c.wait();
         limitedEnded->set();
       },
       false, 50ms},
      {[unlimitedEnded](agent&, const Context& c) {
        c.wait();
        unlimitedEnded->set();
      }},
  };
  agent a(log, Config{}, std::move(ops), clock);
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread runner([&, c = ctx] { a.run(c); });
  // The 50 ms limit runs in real time: the fake clock is never advanced in this test.
  EXPECT_TRUE(limitedEnded->waitFor(10s));
  // The task without a limit shares the run's lifetime and is released only by the cancel below.
  EXPECT_FALSE(unlimitedEnded->isSet());
  cancel();
  runner.join();
  EXPECT_TRUE(unlimitedEnded->waitFor(10s));
}

TEST(AgentRun, CancellationStopsTheListenersAndEndsTheLoop) {
  memoryLog log;
  fakeSystem sys;
  sys.setScan(cable(7, {kBox}, {kBox}));
  // Built without a clock argument, so this run uses the agent's default clock and not the fake
  // one.
  agent a(log, Config{}, sys.ops());
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread runner([&, c = ctx] { a.run(c); });
  // Both listeners must be inside their runs before the cancel, otherwise the test would not show
  // that running ones are stopped.
  for (int i = 0; i < 1000 && !(sys.dhcpRuns == 1 && sys.apiRuns == 1); i++) std::this_thread::sleep_for(5ms);
  cancel();
  runner.join();
  EXPECT_FALSE(a.dhcp().cancel);
  EXPECT_FALSE(a.api().cancel);
  EXPECT_EQ(log.lines().back(), "agent stopped");
  EXPECT_EQ(sys.dhcpRuns.load(), 1);
}

}  // namespace
}  // namespace ombrix::core
