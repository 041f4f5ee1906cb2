#include "helper/supervise/supervise.h"

#include <gtest/gtest.h>

#include <optional>

#include <thread>

#include "http/server.h"
#include "support/fake_clock.h"
#include "support/log.h"

namespace ombrix::helper {
namespace {

using namespace testsupport;
using std::chrono::seconds;

struct fakeWorld;

// Holds only its number; its state lives in the world's vectors. A test can therefore end a child
// from outside and still read what happened after the supervisor has destroyed the object.
class fakeChild final : public sessionChild {
 public:
  explicit fakeChild(fakeWorld& w, int n) : w_(w), n_(n) {}
  bool alive() override;
  uint32_t exitCode() override { return 0; }  // the helper's supervision does not read it
  uint32_t pid() override { return static_cast<uint32_t>(n_) + 1; }
  void terminate(uint32_t code) override;

 private:
  fakeWorld& w_;
  int n_;
};

// Counts itself in the world while it exists, so a count of zero shows that each token was
// released, also after a failed start.
class fakeToken final : public sessionToken {
 public:
  explicit fakeToken(int& open) : open_(open) { ++open_; }
  ~fakeToken() override { --open_; }

 private:
  int& open_;
};

// Its operations read and record the fields below; the supervisor gets a copy of them.
struct fakeWorld final : helperSessionsOps {
  uint32_t console = 1;
  bool signedIn = true;
  std::optional<Error> startError;
  std::optional<Error> exeError;
  int openTokens = 0;
  int tokenAsks = 0;
  // Also records attempts that fail, whereas the vectors per child grow only on success. Its size
  // therefore counts attempts, and it can be larger than the number of children.
  std::vector<std::string> commandLines;
  std::vector<bool> alive;         // per started child
  std::vector<bool> waitFails;     // per started child
  std::vector<int> terminated;     // child numbers, in order
  std::vector<uint32_t> exitCodes;

  fakeWorld() {
    consoleSession = [this] { return console; };
    userToken = [this](uint32_t) -> Result<std::unique_ptr<sessionToken>> {
      ++tokenAsks;
      if (!signedIn) return fail("WTSQueryUserToken: A specified logon session does not exist.", 1008);
      return std::unique_ptr<sessionToken>(std::make_unique<fakeToken>(openTokens));
    };
    executablePath = [this]() -> Result<std::string> {
      if (exeError) return fail(*exeError);
      return std::string("C:\\Program Files\\Ombrix\\ombrix-agent.exe");
    };
    ownProcessId = [] { return uint32_t{4242}; };
    start = [this](const sessionToken&, const std::string& cmd) -> Result<std::unique_ptr<sessionChild>> {
      commandLines.push_back(cmd);
      if (startError) return fail(*startError);
      alive.push_back(true);
      waitFails.push_back(false);
      return std::unique_ptr<sessionChild>(std::make_unique<fakeChild>(*this, static_cast<int>(alive.size() - 1)));
    };
  }
  fakeWorld(const fakeWorld&) = delete;
  fakeWorld& operator=(const fakeWorld&) = delete;
};

// A failed wait looks the same as an exit here, but the child's own flag stays true until it is
// terminated.
bool fakeChild::alive() { return w_.alive[n_] && !w_.waitFails[n_]; }
void fakeChild::terminate(uint32_t code) {
  w_.alive[n_] = false;
  w_.terminated.push_back(n_);
  w_.exitCodes.push_back(code);
}

struct rig {
  // The port counter is raised before use and the token letter after it, so the first helper gets
  // 50001 and 48 times "a", the second 50002 and "b".
  rig()
      : sup({log, clock, world, [this](const std::string& m) { notes.push_back(m); },
             [this](int port, const std::string& token) { published.emplace_back(port, token); },
             [this]() -> Result<int> { return 50000 + ++ports; },
             [this]() -> Result<std::string> { return std::string(48, static_cast<char>('a' + tokens++)); }}) {}
  // Passes on the 3-second grid until the given time since the start.
  void passesUntil(int secondsFromStart) {
    // Time is counted from the start and kept between calls. From zero, a target of 29 stops after
    // the pass at 27, and a following target of 32 adds only the pass at 30.
    while (at + 3 <= secondsFromStart) {
      clock.advance(seconds(3));
      at += 3;
      sup.pass();
    }
  }
  std::pair<int, std::string> lastPublished() const { return published.back(); }

  memoryLog log;
  FakeClock clock;
  fakeWorld world;
  std::vector<std::string> notes;
  std::vector<std::pair<int, std::string>> published;
  int ports = 0, tokens = 0, at = 0;
  // Has to stay the last member: it is built from the log, clock and world above and must be
  // destroyed before them.
  helperSupervisor sup;
};

// What the Box API tells the Mac while no helper runs: signed in (restarting) or not.
TEST(SuperviseHelper, TellsWhetherAUserIsSignedInWhileNoHelperRuns) {
  rig r;  // its world, clock and log; a supervisor of its own that also reports sign-in
  std::optional<bool> told;
  helperSupervisor sup({r.log, r.clock, r.world, [](const std::string&) {}, [](int, const std::string&) {},
                        []() -> Result<int> { return 50001; }, []() -> Result<std::string> { return std::string(48, 'a'); },
                        [&](bool yes) { told = yes; }});
  int at = 0;
  auto passUntil = [&](int t) {
    for (; at + 3 <= t; at += 3) {
      r.clock.advance(seconds(3));
      sup.pass();
    }
  };
  r.world.signedIn = false;
  sup.pass();
  EXPECT_EQ(told, false) << "nobody signed in";
  r.world.signedIn = true;
  passUntil(12);
  EXPECT_EQ(told, true) << "started";
  told.reset();
  r.world.alive[0] = false;  // the helper crashes: the user is still there
  passUntil(15);
  EXPECT_FALSE(told.has_value()) << "a crash says nothing new";
  passUntil(24);
  EXPECT_EQ(r.world.commandLines.size(), 2u);
  EXPECT_EQ(told, true);
  r.world.console = 2;  // another session: its user is not known until a start is tried
  r.world.signedIn = false;
  passUntil(27);
  EXPECT_EQ(told, false);
  told.reset();
  r.world.console = 0xFFFFFFFF;
  passUntil(30);
  EXPECT_EQ(told, false) << "no session attached";
  told = true;
  sup.stop();
  EXPECT_EQ(told, false);
}

TEST(SuperviseHelper, FirstPassStartsAtOnceWithTheExactCommandLine) {
  rig r;
  r.sup.pass();
  ASSERT_EQ(r.world.commandLines.size(), 1u);
  EXPECT_EQ(r.world.commandLines[0], "\"C:\\Program Files\\Ombrix\\ombrix-agent.exe\" helper --port 50001 --token " +
                                         std::string(48, 'a') + " --parent 4242");
  EXPECT_EQ(r.lastPublished(), std::make_pair(50001, std::string(48, 'a')));
  EXPECT_EQ(r.log.lines(), std::vector<std::string>{"helper: started in session 1"});
  EXPECT_EQ(r.world.openTokens, 0);  // closed after the start
  r.passesUntil(30);
  EXPECT_EQ(r.world.commandLines.size(), 1u);  // a running helper is left alone
}

TEST(SuperviseHelper, NobodySignedInIsSilentAndRetriedEveryTwelveSeconds) {
  rig r;
  r.world.signedIn = false;
  std::vector<int> asked;
  int before = 0;
  r.sup.pass();
  if (r.world.tokenAsks > before) asked.push_back(0);
  for (int t = 3; t <= 36; t += 3) {
    before = r.world.tokenAsks;
    r.passesUntil(t);
    if (r.world.tokenAsks > before) asked.push_back(t);
  }
  // Passes run every 3 seconds, but a new attempt waits until 12 seconds after the last one, so
  // three of four passes ask for no token.
  EXPECT_EQ(asked, (std::vector<int>{0, 12, 24, 36}));
  EXPECT_TRUE(r.log.lines().empty());
  EXPECT_TRUE(r.notes.empty());
  r.world.signedIn = true;
  r.passesUntil(48);
  EXPECT_EQ(r.log.lines(), std::vector<std::string>{"helper: started in session 1"});
}

TEST(SuperviseHelper, LauncherErrorsAreNotedAndTokensClosed) {
  rig r;
  r.world.startError = Error("start: Access is denied.", 5);
  r.sup.pass();
  r.passesUntil(12);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"helper: start: Access is denied.", "helper: start: Access is denied."}));
  EXPECT_EQ(r.world.commandLines.size(), 2u);
  EXPECT_EQ(r.world.openTokens, 0);
  r.world.startError.reset();
  r.world.exeError = Error("GetModuleFileNameW: failed", 1);
  r.passesUntil(24);
  EXPECT_EQ(r.notes.back(), "helper: GetModuleFileNameW: failed");
  EXPECT_EQ(r.world.openTokens, 0);
  // Nothing is published until a start succeeds, not even port 0, which only reports that a
  // running helper has gone.
  EXPECT_TRUE(r.published.empty());
}

TEST(SuperviseHelper, ExitIsNoticedWithinAPassAndRestartedWithNewPortAndToken) {
  struct Case {
    int diesAt;     // seconds after the first start
    int restartAt;  // the pass that starts the next one
  };
  // An exit is seen at the next pass, but a restart also waits for 12 seconds since the last
  // start. A helper that dies before 30 is replaced in the same pass; one that dies before 6 or 9
  // is replaced at 12.
  for (auto c : {Case{30, 30}, Case{6, 12}, Case{9, 12}}) {
    rig r;
    r.sup.pass();
    r.passesUntil(c.diesAt - 1);
    r.world.alive[0] = false;  // it ends between passes
    r.passesUntil(c.diesAt + 2);
    EXPECT_EQ(r.log.count("helper: exited; starting it again"), 1) << c.diesAt;
    EXPECT_EQ(r.published[1], std::make_pair(0, std::string())) << "port 0 while none runs";
    r.passesUntil(c.restartAt);
    ASSERT_EQ(r.world.commandLines.size(), 2u) << c.diesAt;
    EXPECT_EQ(r.lastPublished(), std::make_pair(50002, std::string(48, 'b')));
    EXPECT_EQ(r.log.count("helper: started in session 1"), 2);
  }
}

TEST(SuperviseHelper, FailedWaitCountsAsExit) {
  rig r;
  r.sup.pass();
  r.passesUntil(15);
  r.world.waitFails[0] = true;
  r.passesUntil(18);
  EXPECT_EQ(r.log.count("helper: exited; starting it again"), 1);
  // After a failed wait the process may still be running, so it is terminated before another one
  // takes its place.
  EXPECT_EQ(r.world.terminated, std::vector<int>{0});
  EXPECT_EQ(r.world.commandLines.size(), 2u);
}

TEST(SuperviseHelper, SessionSwitchReplacesWithoutTheExitedLine) {
  rig r;
  r.sup.pass();
  r.passesUntil(15);
  r.world.console = 2;
  r.passesUntil(18);
  EXPECT_EQ(r.world.terminated, std::vector<int>{0});
  EXPECT_EQ(r.world.exitCodes, std::vector<uint32_t>{0});
  EXPECT_EQ(r.log.count("helper: exited; starting it again"), 0);
  EXPECT_EQ(r.log.lines().back(), "helper: started in session 2");
  // With the last start at 18, attempts would be due at 30 and 42. Running until 45 covers both
  // and shows that neither starts a helper.
  r.world.console = 0xFFFFFFFF;
  r.passesUntil(45);
  EXPECT_EQ(r.world.terminated, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.world.commandLines.size(), 2u);  // none started while no session is attached
  EXPECT_EQ(r.lastPublished(), std::make_pair(0, std::string()));
}

TEST(SuperviseHelper, RunStartsAtOnceAndStopEndsTheHelper) {
  rig r;
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&, ctx = ctx] { r.sup.run(ctx); });
  // Waiting for the loop to sleep also orders the threads: the first pass is over before its
  // results are read here. The later checks rely on the join in the same way.
  ASSERT_TRUE(r.clock.awaitSleepers(1));  // the first pass ran before any beat
  EXPECT_EQ(r.world.commandLines.size(), 1u);
  cancel();
  t.join();
  EXPECT_EQ(r.world.terminated, std::vector<int>{0});
  EXPECT_EQ(r.world.exitCodes, std::vector<uint32_t>{0});
  EXPECT_EQ(r.lastPublished(), std::make_pair(0, std::string()));
}

TEST(SuperviseHelper, NobodySignedInIsKnownByIdentity) {
  EXPECT_TRUE(isNobodySignedIn(nobodySignedIn()));
  EXPECT_FALSE(isNobodySignedIn(Error(kNobodySignedIn)));  // the same text from elsewhere is another error
  EXPECT_EQ(nobodySignedIn().text(), "nobody is signed in");
}

TEST(SuperviseHelper, FreePortIsFree) {
  auto p = freePort();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_GT(*p, 0);
  http::Server s([](http::ResponseWriter&, http::Request&) {}, {});
  // This works only if freePort has released the port again before returning it.
  EXPECT_TRUE(s.listen("127.0.0.1", static_cast<uint16_t>(*p)));
}

}  // namespace
}  // namespace ombrix::helper
