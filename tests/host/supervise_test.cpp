#include "host/supervise.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/session.h"

namespace ombrix::host {

using testsupport::FakeClock;
namespace {

// The world the supervision sees, moved by the test and by time.
struct world {
  FakeClock clock;
  // Declared after clock, which it reads; event times count from here.
  MonoTime t0 = clock.monoNow();
  std::vector<std::string> events;  // "SECONDS what", in order
  uint32_t console = 1;
  std::set<uint32_t> signedIn;
  std::string tokenError;   // systemToken fails with it when set
  std::string startError;   // the launcher fails with it when set
  int startCode = 0;        // and this system code
  std::string rewriteError; // writing the copy again fails with it when set
  bool rewriteFixes = true; // writing the copy again makes the next start succeed
  int exitAtOnce = -1;      // when >= 0, every started host has already exited with this code
  std::string brokenPath;   // a program file here is not runnable: its starts fail with kBadExe
  std::string setAsideError; // moving an update aside fails with it when set
  hostRun copy{"C:\\Ombrix\\ombrix-host.exe", "0.10.3"};
  // Starts as the copy, so copy has to be declared first.
  hostRun toRun = copy;
  // The first host gets 100 and the next 101; a start that fails uses no number, which the
  // expected events rely on.
  uint32_t nextPid = 100;
  std::string lastCommand;

  struct proc {
    uint32_t pid;
    bool alive = true;
    uint32_t code = 0;
  };
  // Shared with fakeProcess, so a test can end a host by its pid, and the record lives on when the
  // supervisor has dropped its handle.
  std::map<uint32_t, std::shared_ptr<proc>> procs;

  int seconds() const { return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(clock.monoNow() - t0).count()); }
  void note(const std::string& what) { events.push_back(std::to_string(seconds()) + " " + what); }
  // Adds no event of its own, so the supervisor's log line is what shows that the exit was
  // noticed. at() throws for a pid that was never started.
  void exitHost(uint32_t pid, uint32_t code) {
    procs.at(pid)->alive = false;
    procs.at(pid)->code = code;
  }
};

class timedLog final : public Logger {
 public:
  explicit timedLog(world& w) : w_(w) {}
  void writeLine(std::string_view m) override { w_.note(std::string(m)); }

 private:
  world& w_;
};

class fakeProcess final : public sessionChild {
 public:
  fakeProcess(world& w, std::shared_ptr<world::proc> p) : w_(w), p_(std::move(p)) {}
  bool alive() override { return p_->alive; }
  uint32_t exitCode() override { return p_->code; }
  uint32_t pid() override { return p_->pid; }
  // A host that has already exited keeps its code and adds no event, so an "ended" line means that
  // a live host was ended.
  void terminate(uint32_t code) override {
    if (!p_->alive) return;
    p_->alive = false;
    p_->code = code;
    w_.note("ended " + std::to_string(p_->pid) + " with " + std::to_string(code));
  }

 private:
  world& w_;
  std::shared_ptr<world::proc> p_;
};

class fakeSessions final {
 public:
  explicit fakeSessions(world& w) : w_(w) {}
  hostSessionsOps ops() {
    return {[this] { return consoleSession(); }, [this](uint32_t s) { return signedIn(s); },
            [this](uint32_t s) { return systemToken(s); },
            [this](const sessionToken& t, const std::string& cmd) { return start(t, cmd); },
            [this](const Error& e) { return cannotRun(e); }};
  }
  uint32_t consoleSession() { return w_.console; }
  bool signedIn(uint32_t s) { return w_.signedIn.count(s) > 0; }
  Result<std::unique_ptr<sessionToken>> systemToken(uint32_t) {
    if (!w_.tokenError.empty()) return fail(w_.tokenError);
    return std::make_unique<sessionToken>();
  }
  Result<std::unique_ptr<sessionChild>> start(const sessionToken&, const std::string& cmd) {
    w_.lastCommand = cmd;
    if (!w_.brokenPath.empty() && cmd.starts_with("\"" + w_.brokenPath + "\""))
      return fail("start: %1 is not a valid Win32 application.", kBadExe);
    if (!w_.startError.empty()) return fail(w_.startError, w_.startCode);
    auto p = std::make_shared<world::proc>();
    p->pid = w_.nextPid++;
    if (w_.exitAtOnce >= 0) {
      p->alive = false;
      p->code = static_cast<uint32_t>(w_.exitAtOnce);
    }
    w_.procs[p->pid] = p;
    return std::make_unique<fakeProcess>(w_, p);
  }
  bool cannotRun(const Error& e) { return e.code() == kMissing || e.code() == kBadExe; }
  static constexpr int kMissing = 2;
  static constexpr int kBadExe = 193;

 private:
  world& w_;
};

struct rig {
  world w;
  timedLog log{w};
  hostState state{w.clock};
  fakeSessions sessions{w};
  hostSupervisor sup{{log, w.clock, state, [this](const std::string& m) { w.note("noteErr " + m); }, sessions.ops(),
                      [this] { return w.toRun; }, [] { return std::string("C:\\ProgramData\\Ombrix\\Host"); },
                      "C:\\Ombrix\\ombrix-host.exe", [this]() -> Status {
                        w.note("copy written");
                        if (!w.rewriteError.empty()) return fail(w.rewriteError);
                        if (w.rewriteFixes) w.startError.clear();
                        return ok();
                      },
                      [this](const std::string& update) -> Result<std::string> {
                        w.note("set aside " + update);
                        if (!w.setAsideError.empty()) return fail(w.setAsideError);
                        if (w.toRun.path == update) w.toRun = w.copy;  // what the folder then says
                        return update + ".bad";
                      }}};

  // A pass every 3 seconds from 0 to `until`; each step runs just before the pass at its time. Then stop.
  void run(const std::multimap<int, std::function<void(world&)>>& steps, int until) {
    // Step times must be multiples of 3 and no greater than until: equal_range looks for the exact
    // second, so a step at 10 would never run. Steps with the same time run in the order they are
    // listed.
    for (int t = 0; t <= until; t += 3) {
      w.clock.advance(w.t0 + std::chrono::seconds(t) - w.clock.monoNow());
      auto [b, e] = steps.equal_range(t);
      for (auto it = b; it != e; ++it) it->second(w);
      sup.pass();
    }
    // Ends a host that still runs, which gives the closing line with code 0 at the time of the
    // last pass.
    sup.stop();
  }
};

struct passCase {
  const char* name;
  std::function<void(world&)> setup;
  std::multimap<int, std::function<void(world&)>> steps;
  int until;
  std::vector<std::string> want;
};

// One case in a fresh rig: its events are the case's; check then looks at what else its end must show.
void runCase(const passCase& c, const std::function<void(rig&)>& check = {}) {
  rig r;
  c.setup(r.w);
  r.run(c.steps, c.until);
  EXPECT_EQ(r.w.events, c.want);
  if (check) check(r);
}

auto signIn(uint32_t s) {
  return [s](world& w) { w.signedIn.insert(s); };
}

// Attempts are at least 10 s apart and passes come every 3 s, so repeated attempts fall on every
// fourth pass: 0, 12, 24, 36. An attempt that finds nobody signed in counts too, hence a sign-in
// at 30 waits until 36. An exit at 15 is already 15 s after the last attempt, so a start follows
// in the same pass. Switching to another program skips the spacing, while a change of session
// keeps it: ended at 6, started at 12.
TEST(SuperviseHost, PassesOverTime) {
  const std::vector<passCase> cases = {
      {"sign-in screen: nothing started or logged; after sign-in a start within 12 s",
       [](world&) {},
       {},
       60,
       {}},
      {"sign-in at 31 s is seen by the attempt at 36 s",
       [](world&) {},
       {{30, signIn(1)}},
       39,
       {"36 host: started in session 1", "39 ended 100 with 0"}},
      {"an exit is logged with its code and, after 10 s of running, restarted in the same pass",
       [](world& w) { w.signedIn = {1}; },
       {{15, [](world& w) { w.exitHost(100, 7); }}},
       18,
       {"0 host: started in session 1", "15 host: exited (code 7); starting it again", "15 host: started in session 1",
        "18 ended 101 with 0"}},
      {"a host that exits at once is started every 12 s and every exit is logged",
       [](world& w) {
         w.signedIn = {1};
         w.exitAtOnce = 1;
       },
       {},
       27,
       {"0 host: started in session 1", "3 host: exited (code 1); starting it again", "12 host: started in session 1",
        "15 host: exited (code 1); starting it again", "24 host: started in session 1",
        "27 host: exited (code 1); starting it again"}},
      {"a newer update switches in the same pass, without the 10-second spacing",
       [](world& w) { w.signedIn = {1}; },
       {{6, [](world& w) { w.toRun = {"C:\\ProgramData\\Ombrix\\host\\ombrix-host-0.11.0.exe", "0.11.0"}; }}},
       9,
       {"0 host: started in session 1", "6 host: switching to 0.11.0", "6 ended 100 with 0",
        "6 host: started in session 1", "9 ended 101 with 0"}},
      {"a console session change ends the host silently and starts it in the new session after 10 s",
       [](world& w) { w.signedIn = {1, 2}; },
       {{6, [](world& w) { w.console = 2; }}},
       12,
       {"0 host: started in session 1", "6 ended 100 with 0", "12 host: started in session 2", "12 ended 101 with 0"}},
      {"no session attached: the host is ended and none runs until one is back",
       [](world& w) { w.signedIn = {1}; },
       {{3, [](world& w) { w.console = platform::kNoSession; }}, {21, [](world& w) { w.console = 1; }}},
       21,
       {"0 host: started in session 1", "3 ended 100 with 0", "21 host: started in session 1", "21 ended 101 with 0"}},
      {"a token failure is noted on every attempt, even with nobody signed in",
       [](world& w) { w.tokenError = "token session: access denied"; },
       {},
       24,
       {"0 noteErr host: token session: access denied", "12 noteErr host: token session: access denied",
        "24 noteErr host: token session: access denied"}},
      {"a launcher failure is noted and retried on the 12-second rhythm",
       [](world& w) {
         w.signedIn = {1};
         // startCode stays 0 here, so cannotRun says no and the copy is not written; copyMissing
         // gives the same text with code 2.
         w.startError = "start: The system cannot find the file specified.";
       },
       {},
       12,
       {"0 noteErr host: start: The system cannot find the file specified.",
        "12 noteErr host: start: The system cannot find the file specified."}},
      {"a running host in the same session and path is left alone",
       [](world& w) { w.signedIn = {1}; },
       {},
       30,
       {"0 host: started in session 1", "30 ended 100 with 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the case did, the state must say not running after stop(); mu guards it.
    runCase(c, [](rig& r) {
      std::lock_guard lock(r.state.mu);
      EXPECT_FALSE(r.state.running);
    });
  }
}

// Every path fails, an update's as well as the copy's, until a rewrite clears the error.
auto copyMissing(world& w) {
  w.signedIn = {1};
  w.startError = "start: The system cannot find the file specified.";
  w.startCode = fakeSessions::kMissing;
}

// A copy next to the agent that is missing or cannot run is written again once per streak of failed
// starts, before the next attempt; other failures and other programs are left to the 12-second rhythm.
TEST(SuperviseHost, CopyThatCannotStartIsWrittenAgain) {
  const std::string missing = "0 noteErr host: start: The system cannot find the file specified.";
  const std::vector<passCase> cases = {
      {"a deleted copy is written again and the next attempt starts it",
       copyMissing,
       {},
       15,
       {missing, "0 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "0 copy written", "12 host: started in session 1", "15 ended 100 with 0"}},
      {"a copy that still cannot start is written once, not on every attempt",
       [](world& w) {
         copyMissing(w);
         // The write reports success but starts go on failing; the streak has had its one write,
         // so 12 and 24 bring no second.
         w.rewriteFixes = false;
       },
       {},
       24,
       {missing, "0 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "0 copy written", "12 noteErr host: start: The system cannot find the file specified.",
        "24 noteErr host: start: The system cannot find the file specified."}},
      {"a failed write is logged; the rhythm goes on",
       [](world& w) {
         copyMissing(w);
         // A write that fails leaves startError in place, and it still uses up the one try of the
         // streak.
         w.rewriteError = "open C:\\Ombrix\\ombrix-host.exe.new: Access is denied.";
       },
       {},
       12,
       {missing, "0 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "0 copy written",
        "0 host: writing the embedded host again: open C:\\Ombrix\\ombrix-host.exe.new: Access is denied.",
        "12 noteErr host: start: The system cannot find the file specified."}},
      {"a successful start ends the streak: the next loss of the copy is repaired again",
       copyMissing,
       {{27, [](world& w) {
           // The last attempt was at 12, so the exit at 27 leads to a start in the same pass. It
           // fails, and since the success at 12 ended the first streak a new write is allowed; the
           // attempt at 39 then gets pid 101.
           w.exitHost(100, 1);
           w.startError = "start: The system cannot find the file specified.";
         }}},
       42,
       {missing, "0 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "0 copy written", "12 host: started in session 1", "27 host: exited (code 1); starting it again",
        "27 noteErr host: start: The system cannot find the file specified.",
        "27 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "27 copy written", "39 host: started in session 1", "42 ended 101 with 0"}},
      {"a failure that is not about the program file writes nothing",
       [](world& w) {
         w.signedIn = {1};
         w.startError = "job: Access is denied.";
         w.startCode = 5;
       },
       {},
       12,
       {"0 noteErr host: job: Access is denied.", "12 noteErr host: job: Access is denied."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runCase(c);
  }
}

const hostRun kUpdate{"C:\\ProgramData\\Ombrix\\host\\ombrix-host-0.11.0.exe", "0.11.0"};
const hostRun kUpdate2{"C:\\ProgramData\\Ombrix\\host\\ombrix-host-0.12.0.exe", "0.12.0"};

// Installs the update and marks its file as broken in one step. u is copied into the function,
// which may run long after this returns.
auto brokenUpdate(const hostRun& u) {
  return [u](world& w) {
    w.toRun = u;
    w.brokenPath = u.path;
  };
}

std::string badExe(int at) {
  return std::to_string(at) + " noteErr host: start: %1 is not a valid Win32 application.";
}
std::string setAsideLine(int at, const hostRun& u) {
  return std::to_string(at) + " host: update " + u.version + " at " + u.path + " cannot be started; set aside as " +
         u.path + ".bad, the installed host runs next";
}

// An installed update that cannot start is moved aside once per streak of failed starts, so the
// next attempt runs the copy next to the agent; other failures leave the update where it is.
TEST(SuperviseHost, UpdateThatCannotStartIsSetAside) {
  // A failed attempt counts for the spacing: an update that breaks at 6 brings the copy back at
  // 18, not in the same pass.
  const std::vector<passCase> cases = {
      {"a broken update is set aside and the next attempt starts the copy",
       [](world& w) {
         w.signedIn = {1};
         brokenUpdate(kUpdate)(w);
       },
       {},
       15,
       {badExe(0), "0 set aside " + kUpdate.path, setAsideLine(0, kUpdate), "12 host: started in session 1",
        "15 ended 100 with 0"}},
      {"a broken update installed while the copy runs: switched to, set aside, the copy again 12 s later",
       [](world& w) { w.signedIn = {1}; },
       {{6, brokenUpdate(kUpdate)}},
       21,
       {"0 host: started in session 1", "6 host: switching to 0.11.0", "6 ended 100 with 0", badExe(6),
        "6 set aside " + kUpdate.path, setAsideLine(6, kUpdate), "18 host: started in session 1",
        "21 ended 101 with 0"}},
      {"an update that cannot be moved is tried once in the streak and the failure logged",
       [](world& w) {
         w.signedIn = {1};
         brokenUpdate(kUpdate)(w);
         // toRun still names the update, so 12 and 24 try it again, but no second move is expected
         // within the streak.
         w.setAsideError = "rename: Access is denied.";
       },
       {},
       24,
       {badExe(0), "0 set aside " + kUpdate.path,
        "0 host: update 0.11.0 at " + kUpdate.path + " cannot be started; setting it aside: rename: Access is denied.",
        badExe(12), badExe(24)}},
      {"a missing update and then a missing copy: both remedies in one streak",
       [](world& w) {
         copyMissing(w);
         // copyMissing breaks both paths. At 0 the update is moved, at 12 the copy fails and is
         // written, which clears the error, and at 24 it starts; one remedy does not use up the
         // other.
         w.toRun = kUpdate;
       },
       {},
       27,
       {"0 noteErr host: start: The system cannot find the file specified.", "0 set aside " + kUpdate.path,
        setAsideLine(0, kUpdate), "12 noteErr host: start: The system cannot find the file specified.",
        "12 host: C:\\Ombrix\\ombrix-host.exe cannot be started; writing the embedded host again",
        "12 copy written", "24 host: started in session 1", "27 ended 100 with 0"}},
      {"a second broken update in the same streak is set aside too",
       [](world& w) {
         w.signedIn = {1};
         brokenUpdate(kUpdate)(w);
         w.startError = "job: Access is denied.";  // the copy fails too, for a reason that may pass
         // The failure at 12 does not end the streak. kUpdate2, in place from 15, is first tried
         // at 24, and as its path differs from the one already set aside it is moved too.
         w.startCode = 5;
       },
       {{15, brokenUpdate(kUpdate2)}},
       24,
       {badExe(0), "0 set aside " + kUpdate.path, setAsideLine(0, kUpdate), "12 noteErr host: job: Access is denied.",
        badExe(24), "24 set aside " + kUpdate2.path, setAsideLine(24, kUpdate2)}},
      {"an update failing for a reason that is not its file stays in place",
       [](world& w) {
         w.signedIn = {1};
         w.toRun = kUpdate;
         w.startError = "job: Access is denied.";
         w.startCode = 5;
       },
       {},
       12,
       {"0 noteErr host: job: Access is denied.", "12 noteErr host: job: Access is denied."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runCase(c);
  }
}

// The box's clock set back or forward an hour (a time sync, a dual boot) changes no start spacing.
TEST(SuperviseHost, WallClockStepsKeepTheRestartRhythm) {
  // Spacing measured by wall time would go wrong both ways: an hour back would hold up the restart
  // at 15, and an hour forward would let the exiting host start again at 6 instead of 12. The
  // expected lists are the same for both.
  for (auto step : {-std::chrono::hours(1), std::chrono::hours(1)}) {
    auto stepWall = [step](world& w) { w.clock.stepWall(step); };
    const std::vector<passCase> cases = {
        {"a host killed after the step is restarted in the next pass",
         [](world& w) { w.signedIn = {1}; },
         {{6, stepWall}, {15, [](world& w) { w.exitHost(100, 1); }}},
         18,
         {"0 host: started in session 1", "15 host: exited (code 1); starting it again",
          "15 host: started in session 1", "18 ended 101 with 0"}},
        {"a host that exits at once is still started every 12 s",
         [](world& w) {
           w.signedIn = {1};
           w.exitAtOnce = 1;
         },
         {{6, stepWall}},
         27,
         {"0 host: started in session 1", "3 host: exited (code 1); starting it again",
          "12 host: started in session 1", "15 host: exited (code 1); starting it again",
          "24 host: started in session 1", "27 host: exited (code 1); starting it again"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (step.count() < 0 ? ", clock set back" : ", clock set forward"));
      runCase(c);
    }
  }
}

// The events are read only after waiting for the supervisor's thread to sleep on the fake clock,
// or after joining it, because the world has no lock of its own.
TEST(SuperviseHost, RunPassesEveryThreeSecondsUntilCancelled) {
  rig r;
  r.w.signedIn = {1};
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&, c = ctx] { r.sup.run(c); });
  auto step = [&](std::chrono::seconds d) {
    r.w.clock.advance(d);
    ASSERT_TRUE(r.w.clock.awaitSleepers(1));
  };
  ASSERT_TRUE(r.w.clock.awaitSleepers(1));
  EXPECT_EQ(r.w.events, std::vector<std::string>{"0 host: started in session 1"});
  r.w.exitHost(100, 5);
  step(std::chrono::seconds(2));  // no pass before the beat
  EXPECT_EQ(r.w.events.size(), 1u);
  step(std::chrono::seconds(1));
  // Passes at 6 and 9 add nothing, being under 10 s from the attempt at 0; the one at 12 starts
  // pid 101.
  step(std::chrono::seconds(3));
  step(std::chrono::seconds(3));
  step(std::chrono::seconds(3));
  // Cancelling makes run end the host that is still up, which gives the last line at 12.
  cancel();
  t.join();
  EXPECT_EQ(r.w.events, (std::vector<std::string>{"0 host: started in session 1",
                                                  "3 host: exited (code 5); starting it again",
                                                  "12 host: started in session 1", "12 ended 101 with 0"}));
}

TEST(SuperviseHost, StateFollowsStartsAndExits) {
  rig r;
  r.w.signedIn = {1};
  r.sup.pass();
  {
    std::lock_guard lock(r.state.mu);
    EXPECT_TRUE(r.state.running);
    EXPECT_EQ(r.state.pid, 100u);
    EXPECT_EQ(r.state.session, 1u);
    EXPECT_EQ(r.state.started, r.w.clock.monoNow());
    EXPECT_EQ(r.state.starts, 1);
  }
  EXPECT_EQ(r.w.lastCommand,
            "\"C:\\Ombrix\\ombrix-host.exe\" --health 127.0.0.1:47810 --data \"C:\\ProgramData\\Ombrix\\Host\"");

  r.w.exitHost(100, 3);
  r.w.startError = "start: denied";
  // More than the 10 s spacing, so this one pass both handles the exit and makes a new attempt.
  r.w.clock.advance(std::chrono::seconds(12));
  r.sup.pass();
  {
    std::lock_guard lock(r.state.mu);
    EXPECT_FALSE(r.state.running);
    // A start that fails is not counted.
    EXPECT_EQ(r.state.starts, 1);
    EXPECT_EQ(r.state.lastErr, "start: denied");  // the launcher's error follows the exit's
  }
  r.w.startError.clear();
  r.w.clock.advance(std::chrono::seconds(12));
  r.sup.pass();
  // Held to the end of the test, as no pass follows; it is released before r is destroyed, being
  // declared later.
  std::lock_guard lock(r.state.mu);
  EXPECT_TRUE(r.state.running);
  EXPECT_EQ(r.state.starts, 2);
  EXPECT_EQ(r.state.lastErr, "start: denied");  // a success does not clear it
}

}  // namespace
}  // namespace ombrix::host
