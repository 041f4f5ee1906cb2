/*
 * Checks how a program file is copied, swapped for a new one and tidied up afterwards, and how its
 * service is set to restart. The files are real ones in a temporary folder, while time comes from
 * a clock the test moves itself and the end of the process is a counter or a callback. replaceRig
 * holds the starting state of the replacement tests, which override single operations to make a
 * step fail. The recovery tests use a fake service manager that records into static fields, so
 * they clear the recorded actions first.
 */
#include "updates/agent_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "support/tempdir.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "updates/copy_file.h"

namespace ombrix::updates {
namespace {

namespace fs = std::filesystem;
using testing::tempDir;
using testsupport::FakeClock;
using testsupport::memoryLog;

void writeRaw(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
// An unreadable file becomes "<missing>", so a comparison fails with a readable text and the kill
// test can tell an absent program from a partial one.
std::string contents(const std::string& path) { return platform::readFile(path).value_or("<missing>"); }

TEST(CopyFile, CopiesEveryByteThroughATemporaryName) {
  tempDir dir;
  std::string big;
  // Rising numbers keep the text from repeating, so a lost or swapped block would show. The loop
  // ends at the first length of at least 614400 bytes: 614405, with "103644," as the last entry.
  for (int i = 0; big.size() < 600 * 1024; i++) big += std::to_string(i) + ",";
  writeRaw(dir.file("src"), big);
  writeRaw(dir.file("dst"), "old");
  ASSERT_TRUE(copyFile(dir.file("src"), dir.file("dst")));
  EXPECT_EQ(contents(dir.file("dst")), big);
  EXPECT_FALSE(fs::exists(dir.file("dst.new")));
}

TEST(CopyFile, AFailureLeavesTheDestinationAsItWas) {
  tempDir dir;
  writeRaw(dir.file("dst"), "old");
  auto st = copyFile(dir.file("missing"), dir.file("dst"));
  ASSERT_FALSE(st);
  // The error has to name the source that could not be read, here the last part of its path.
  EXPECT_NE(st.error().text().find("missing"), std::string::npos) << st.error().text();
  EXPECT_EQ(contents(dir.file("dst")), "old");
  EXPECT_FALSE(fs::exists(dir.file("dst.new")));

  writeRaw(dir.file("src"), "new");
  EXPECT_FALSE(copyFile(dir.file("src"), dir.file("no-such-folder/dst")));
}

// An old program, a download and operations that really change the files; only finding the
// executable, the recovery setting and the end of the process are replaced. The lambdas hold this
// and ops.clock points at a member, so a rig must stay where it was built and not be copied.
struct replaceRig {
  tempDir dir;
  memoryLog log;
  FakeClock clock;  // 1797775385 seconds after 1970
  int recoveryCalls = 0;
  int endCalls = 0;
  replaceOps ops;
  std::string exe() const { return dir.file("ombrix-agent.exe"); }
  std::string download() const { return dir.file("download.exe"); }
  replaceRig() {
    writeRaw(exe(), "old program");
    writeRaw(download(), "new program");
    replaceOps real = realReplaceOps();
    ops.ownExecutable = [this]() -> Result<std::string> { return exe(); };
    ops.writeNew = real.writeNew;
    ops.rename = real.rename;
    ops.link = real.link;
    ops.remove = real.remove;
    ops.ensureRecoveryRestarts = [this](Logger&) { recoveryCalls++; };
    ops.endProcessSoon = [this] { endCalls++; };
    ops.clock = &clock;
  }
};

TEST(ReplaceAgent, MovesTheRunningFileAsideAndPutsTheNewOneInPlace) {
  struct aCase {
    const char* name;
    std::function<void(replaceRig&)> before;
    // The suffix under which the old program must be found after the swap.
    std::string aside;
  };
  for (const aCase& c : std::vector<aCase>{
           {"no earlier file", [](replaceRig&) {}, ".old"},
           {"an earlier file that can go", [](replaceRig& r) { writeRaw(r.exe() + ".old", "older"); }, ".old"},
           // A folder with something in it cannot be removed as a file, by anybody.
           {"an earlier name that cannot be removed",
            [](replaceRig& r) {
              // Because .old cannot be freed here, the old program has to go to a name with the
              // clock's seconds in it, .old-1797775385.
              fs::create_directory(r.exe() + ".old");
              writeRaw(r.exe() + ".old/held", "x");
            },
            ".old-1797775385"},
       }) {
   for (swapKind kind : {swapKind::renameOver, swapKind::renameAside}) {
    SCOPED_TRACE(c.name + std::string(kind == swapKind::renameOver ? ", rename over" : ", rename aside"));
    // A fresh rig for each case and kind, since a finished replacement has already changed the
    // files and the counters.
    replaceRig r;
    r.ops.swap = kind;
    c.before(r);
    auto st = replaceAgent(r.download(), r.log, r.ops);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(contents(r.exe()), "new program");
    EXPECT_EQ(contents(r.exe() + c.aside), "old program");
    EXPECT_FALSE(fs::exists(r.exe() + ".new"));
    EXPECT_EQ(r.recoveryCalls, 1);
    EXPECT_EQ(r.endCalls, 1);
    EXPECT_EQ(r.log.lines(), std::vector<std::string>{"update agent: new version in place; restarting the service"});
    EXPECT_EQ(contents(r.download()), "new program");  // the download stays
   }
  }
}

TEST(ReplaceAgent, AFailedCopyPutsTheOldProgramBack) {
  struct aCase {
    const char* name;
    std::function<void(replaceRig&)> setUp;
  };
  for (const aCase& c : std::vector<aCase>{
           {"the download is gone", [](replaceRig& r) { fs::remove(r.download()); }},
           {"a copy that leaves half a file behind",
            [](replaceRig& r) {
              // Leaves 7 of the 11 bytes of "new program" and reports the failure, so the check on
              // .new below shows that the partial file is removed by replaceAgent.
              r.ops.writeNew = [](const std::string&, const std::string& to) -> Status {
                writeRaw(to, "new pro");
                return fail("write: no space left on device");
              };
            }},
           {"the new program cannot be renamed into place",
            [](replaceRig& r) {
              // The real rename is captured by value before it is overwritten. Only a move from
              // .new fails, so moving the old program aside and back still works on the disk.
              r.ops.rename = [real = r.ops.rename](const std::string& from, const std::string& to) -> Status {
                if (from.ends_with(".new")) return fail("rename: permission denied");
                return real(from, to);
              };
            }},
       }) {
   for (swapKind kind : {swapKind::renameOver, swapKind::renameAside}) {
    SCOPED_TRACE(c.name + std::string(kind == swapKind::renameOver ? ", rename over" : ", rename aside"));
    replaceRig r;
    r.ops.swap = kind;
    c.setUp(r);
    auto st = replaceAgent(r.download(), r.log, r.ops);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("could not put the new program in place: ")) << st.error().text();
    EXPECT_EQ(contents(r.exe()), "old program");
    EXPECT_FALSE(fs::exists(r.exe() + ".old"));
    EXPECT_FALSE(fs::exists(r.exe() + ".new"));
    // After a failure the old program keeps running: neither the recovery setting nor the end of
    // the process may be reached.
    EXPECT_EQ(r.recoveryCalls, 0);
    EXPECT_EQ(r.endCalls, 0);
    EXPECT_TRUE(r.log.lines().empty());
   }
  }
}

// The replacement's file operations stop after a number of steps, as if the process were killed
// there (writing the new file counts as two: half of it, then all of it). After every step a whole
// program must be at the path; on Windows, where the running image can only be renamed, the one
// moment between the two renames is the exception. The next start then leaves only the program.
TEST(ReplaceAgent, AKillAtAnyStepLeavesAWholeProgramAtThePath) {
  for (swapKind kind : {swapKind::renameOver, swapKind::renameAside}) {
    for (int steps = 0;; ++steps) {
      SCOPED_TRACE((kind == swapKind::renameOver ? "rename over, killed after step " : "rename aside, killed after step ") +
                   std::to_string(steps));
      replaceRig r;
      r.ops.swap = kind;
      int done = 0;
      std::vector<std::string> atPath;  // what the path held after each step
      auto step = [&](const std::function<Status()>& effect) -> Status {
        // Once the limit is reached every later operation fails without touching the disk. That
        // includes any undoing replaceAgent tries, which a killed process could not do either.
        if (done == steps) return fail("killed");
        Status st = effect();
        ++done;
        atPath.push_back(contents(r.exe()));
        return st;
      };
      // Copied before the overrides below, so they call the real operations and not themselves.
      replaceOps real = r.ops;
      // With steps at 1 the run stops between the two halves and leaves "new pro" in .new, which
      // the next start has to clear away.
      r.ops.writeNew = [&](const std::string& from, const std::string& to) -> Status {
        if (auto st = step([&]() -> Status {
              writeRaw(to, "new pro");
              return ok();
            });
            !st)
          return st;
        return step([&] { return real.writeNew(from, to); });
      };
      r.ops.rename = [&](const std::string& from, const std::string& to) {
        return step([&] { return real.rename(from, to); });
      };
      r.ops.link = [&](const std::string& from, const std::string& to) {
        return step([&] { return real.link(from, to); });
      };
      r.ops.remove = [&](const std::string& path) {
        (void)step([&] {
          real.remove(path);
          return ok();
        });
      };
      auto st = replaceAgent(r.download(), r.log, r.ops);
      // A replacement has four steps, so with steps at 4 it completes but still counts as killed,
      // right after its last step. Only with steps at 5 is done, at 4, below the limit.
      bool finished = done < steps;

      for (size_t i = 0; i < atPath.size(); ++i) {
        // Step 3 of the Windows way is the running file's rename aside, the new one's rename in is next.
        if (kind == swapKind::renameAside && i == 2 && atPath[i] == "<missing>") continue;
        EXPECT_TRUE(atPath[i] == "old program" || atPath[i] == "new program") << "after step " << i + 1 << ": "
                                                                                 << atPath[i];
      }
      // Three steps done the Windows way: both halves of the write and the rename aside, with the
      // rename into place refused.
      bool inTheWindow = !finished && kind == swapKind::renameAside && steps == 3;
      if (inTheWindow) {
        // What a repair has to work with: both programs whole beside the empty path.
        EXPECT_EQ(contents(r.exe() + ".old"), "old program");
        EXPECT_EQ(contents(r.exe() + ".new"), "new program");
        // The start below needs a program at the path, and here there is none, so the loop goes on
        // to the next step count.
        continue;
      }
      std::string program = contents(r.exe());
      EXPECT_TRUE(program == "old program" || program == "new program") << program;

      // The next start, with the program that the path holds.
      memoryLog startLog;
      // A zero delay, because nobody advances the rig's clock and a real wait would block the
      // test.
      cleanupOldExecutables(Context::background(), startLog, r.exe(), r.clock, Duration::zero());
      EXPECT_EQ(contents(r.exe()), program);
      std::vector<std::string> beside;
      for (const auto& e : fs::directory_iterator(r.dir.str()))
        beside.push_back(e.path().filename().string());
      // The order in which a directory is listed is unspecified, so the names are sorted before
      // they are compared.
      std::sort(beside.begin(), beside.end());
      EXPECT_EQ(beside, (std::vector<std::string>{"download.exe", "ombrix-agent.exe"}));

      if (finished) {
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(program, "new program");
        // Pins the number of steps at four for both kinds; a new file operation in replaceAgent
        // changes this number and perhaps the window above.
        EXPECT_EQ(steps, 5);
        break;
      }
      // Ends the loop with a failure if no run ever gets to its end.
      ASSERT_LT(steps, 10);
    }
  }
}

TEST(ReplaceAgent, NothingChangesWhenTheRunningFileCannotBeFoundOrMoved) {
  replaceRig r;
  // Without the path of the running program there is nothing to work on, and the error is passed
  // on word for word.
  r.ops.ownExecutable = []() -> Result<std::string> { return fail("readlink /proc/self/exe: gone"); };
  auto st = replaceAgent(r.download(), r.log, r.ops);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "readlink /proc/self/exe: gone");

  // Now the path is known but has no file, so moving it aside fails, and the download must not be
  // put there instead.
  r.ops.ownExecutable = [&r]() -> Result<std::string> { return r.dir.file("not-there.exe"); };
  st = replaceAgent(r.download(), r.log, r.ops);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("could not move the running program aside: ")) << st.error().text();
  EXPECT_FALSE(fs::exists(r.dir.file("not-there.exe")));
  EXPECT_EQ(contents(r.exe()), "old program");
  EXPECT_EQ(r.endCalls, 0);
}

// Keeps the recovery settings it was given in static fields, because the handle is owned by the
// code under test and the test has no instance to ask. They outlive each handle and carry over
// from test to test.
class fakeService : public platform::serviceHandle {
 public:
  explicit fakeService(std::optional<std::string> fails) : fails_(std::move(fails)) {}
  Status stop() override { return ok(); }
  Status remove() override { return ok(); }
  Status start() override { return ok(); }
  Status setRecovery(const std::vector<platform::recoveryAction>& a, std::chrono::seconds reset) override {
    // Recorded before the failure is returned, so the values are there even when the call reports
    // an error.
    actions = a;
    resetAfter = reset;
    if (fails_) return fail(*fails_);
    return ok();
  }
  static inline std::vector<platform::recoveryAction> actions;
  static inline std::chrono::seconds resetAfter{0};

 private:
  std::optional<std::string> fails_;
};

// A connected service manager that has the agent's service or not.
struct fakeManager {
  static Result<platform::serviceManagerOps> connect(bool has, std::optional<std::string> fails) {
    platform::serviceManagerOps ops;
    // Both values are captured by copy, as the returned operations are used after connect has
    // ended.
    ops.open = [has, fails](std::string_view name) -> Result<std::unique_ptr<platform::serviceHandle>> {
      // Noted before the lookup can fail, so the requested name is known in either case.
      opened = std::string(name);
      if (!has) return fail("The specified service does not exist as an installed service.", 1060);
      return std::unique_ptr<platform::serviceHandle>(std::make_unique<fakeService>(fails));
    };
    ops.create = [](const platform::serviceConfig&) -> Result<std::unique_ptr<platform::serviceHandle>> {
      return fail("not here");
    };
    return ops;
  }
  static inline std::string opened;
};

TEST(EnsureRecoveryRestarts, SetsThreeFiveAndThirtySecondsResetAfterADay) {
  memoryLog log;
  fakeService::actions.clear();
  ensureRecoveryRestarts(log, [] { return fakeManager::connect(true, std::nullopt); });
  EXPECT_EQ(fakeManager::opened, "OmbrixAgent");
  ASSERT_EQ(fakeService::actions.size(), 3u);
  EXPECT_EQ(fakeService::actions[0].delay, std::chrono::seconds(3));
  EXPECT_EQ(fakeService::actions[1].delay, std::chrono::seconds(5));
  EXPECT_EQ(fakeService::actions[2].delay, std::chrono::seconds(30));
  // 86400 seconds is 24 times 3600, one day.
  EXPECT_EQ(fakeService::resetAfter, std::chrono::seconds(86400));
  EXPECT_TRUE(log.lines().empty());

  // A service that exists but refuses the setting is worth a log line, unlike the absent ones in
  // the next test.
  ensureRecoveryRestarts(log, [] { return fakeManager::connect(true, "Access is denied."); });
  EXPECT_EQ(log.take(), std::vector<std::string>{"update agent: could not set restart on failure: Access is denied."});
}

TEST(EnsureRecoveryRestarts, WithoutTheServiceOrItsManagerSaysNothing) {
  memoryLog log;
  fakeService::actions.clear();
  ensureRecoveryRestarts(log, [] { return fakeManager::connect(false, std::nullopt); });
  ensureRecoveryRestarts(log, [] { return Result<platform::serviceManagerOps>(fail("services are Windows-only")); });
  ensureRecoveryRestarts(log);  // the real one: no service manager on Linux, no service under Wine's tests
  EXPECT_TRUE(fakeService::actions.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(EndProcessAfter, EndsWithTheCodeOnceTheDelayHasPassed) {
  FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> code;
  endProcessAfter(clock, std::chrono::seconds(2), 3, [&](int c) {
    // Notifying under mu matters: the test cannot wake, return and destroy cv until the callback
    // has let go of the lock.
    std::lock_guard lock(mu);
    code = c;
    cv.notify_all();
  });
  // The time may move only once the sleeper is registered; otherwise the step could pass before
  // the delay has begun.
  ASSERT_TRUE(clock.awaitSleepers(1));
  // One millisecond short of the 2000. advance takes due sleepers off the list before it returns,
  // so finding one there afterwards proves that it still waits.
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_TRUE(clock.awaitSleepers(1));  // still waiting
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(code);
  }
  clock.advance(std::chrono::milliseconds(1));
  // The callback comes from another thread, so its result is awaited in real time, for at most 20
  // seconds.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return code.has_value(); }));
  EXPECT_EQ(*code, 3);
}

TEST(CleanupOldExecutables, RemovesTheOldCopiesFiveSecondsAfterStart) {
  tempDir dir;
  memoryLog log;
  FakeClock clock;
  std::string exe = dir.file("ombrix-agent.exe");
  for (const char* name : {"ombrix-agent.exe", "ombrix-agent.exe.old", "ombrix-agent.exe.old-1797775385",
                           "other.exe.old", "ombrix-agent.exe.new"})
    writeRaw(dir.file(name), "x");
  // A folder that is not empty stands for an old copy that cannot be removed yet.
  fs::create_directory(dir.file("ombrix-agent.exe.old-5"));
  writeRaw(dir.file("ombrix-agent.exe.old-5/held"), "x");

  // On a thread of its own, because the call sleeps until this test advances the clock.
  std::thread t([&] { cleanupOldExecutables(Context::background(), log, exe, clock); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  // With a single sleeper its wake time less the current time is the default delay.
  EXPECT_EQ(clock.nextWake() - clock.monoNow(), std::chrono::seconds(5));
  EXPECT_TRUE(fs::exists(exe + ".old"));
  // An unfinished update's file is nobody's: it goes before the wait.
  EXPECT_FALSE(fs::exists(exe + ".new"));
  clock.advance(std::chrono::seconds(5));
  // Joined before the log and the files are read, so the removals are over by then.
  t.join();

  auto lines = log.lines();
  // The order is fixed too: the unfinished update from before the wait, then the old copies by
  // name, where .old-1797775385 sorts before .old-5.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "update agent: removed an unfinished update (ombrix-agent.exe.new)");
  EXPECT_EQ(lines[1], "update agent: removed the previous version (ombrix-agent.exe.old)");
  EXPECT_EQ(lines[2], "update agent: removed the previous version (ombrix-agent.exe.old-1797775385)");
  // The rest of the line is the system's own error text, so only the beginning is compared.
  EXPECT_TRUE(lines[3].starts_with("update agent: could not remove ombrix-agent.exe.old-5 yet: ")) << lines[3];
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_FALSE(fs::exists(exe + ".old-1797775385"));
  // The program itself stays, and so does other.exe.old, which has the right ending but belongs to
  // another program.
  for (const char* kept : {"ombrix-agent.exe", "other.exe.old"})
    EXPECT_TRUE(fs::exists(dir.file(kept))) << kept;
}

TEST(CleanupOldExecutables, WithoutOldCopiesNeitherWaitsNorLogs) {
  tempDir dir;
  memoryLog log;
  FakeClock clock;
  writeRaw(dir.file("ombrix-agent.exe"), "x");
  // Called on the test's own thread: if it slept, nobody could advance the clock and the test
  // would hang.
  cleanupOldExecutables(Context::background(), log, dir.file("ombrix-agent.exe"), clock);  // returns at once
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ombrix::updates
