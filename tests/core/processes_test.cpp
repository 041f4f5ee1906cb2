/*
 * Checks which running processes are ended as leftovers of an executable, using a process table
 * kept in memory. Each test fills `procs`, passes `ops()` to endProcesses, and then compares
 * `ended` and the log lines with what it expects. The two functions in `ops()` and each opened
 * process refer back to the same fakeTable, so a successful terminate shows up in `ended`. The
 * path test and the argument test, which endProcesses takes as parameters, are also checked on
 * their own.
 */
#include "shared/processes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/files.h"
#include "support.h"
#include "support/log.h"

namespace ombrix::core {
namespace {

using namespace platform;

struct fakeTable {
  struct proc {
    std::string path;  // empty: the query fails
    bool openable = true;
    bool terminable = true;
    std::optional<std::vector<std::string>> args = std::vector<std::string>{};  // none: unreadable
  };
  // Ordered by process id, so the snapshot lists ids in ascending order and the tests can expect
  // `ended` and the log lines in a fixed order.
  std::map<uint32_t, proc> procs;
  std::vector<uint32_t> ended;
  bool snapshotFails = false;

  // Holds a reference to the table, which must outlive it.
  struct opened : openedProcess {
    fakeTable& t;
    uint32_t pid;
    opened(fakeTable& table, uint32_t p) : t(table), pid(p) {}
    Result<std::string> imagePath() override {
      const auto& p = t.procs.at(pid);
      if (p.path.empty()) return fail("Access is denied.");
      return p.path;
    }
    Result<std::vector<std::string>> arguments() override {
      const auto& p = t.procs.at(pid);
      if (!p.args) return fail("Access is denied.");
      return *p.args;
    }
    // Records the id only on success and leaves `procs` as it was. An exit code other than 0 fails
    // the test.
    Status terminate(uint32_t code) override {
      EXPECT_EQ(code, 0u);
      if (!t.procs.at(pid).terminable) return fail("Access is denied.");
      t.ended.push_back(pid);
      return ok();
    }
  };

  Result<std::vector<processEntry>> snapshot() {
    if (snapshotFails) return fail("snapshot failed");
    std::vector<processEntry> out;
    for (const auto& [pid, p] : procs) out.push_back({pid, 1, baseName(p.path)});
    return out;
  }
  // An id that is not in the table makes at() throw, so asking for a process the snapshot never
  // listed does not pass unnoticed.
  Result<std::unique_ptr<openedProcess>> open(uint32_t pid) {
    if (!procs.at(pid).openable) return fail("Access is denied.");
    return std::unique_ptr<openedProcess>(std::make_unique<opened>(*this, pid));
  }
  processTableOps ops() {
    // Both functions capture `this`, so the table must stay in place while they are in use.
    return {[this] { return snapshot(); }, [this](uint32_t pid) { return open(pid); }};
  }
};

// Case is ignored, and whatever follows ".old" is accepted, hence ".older" matches. Another
// suffix, another file name or another folder does not, and neither does an empty path.
TEST(StaleProcessTest, OwnPathInAnyCaseAndOldCopies) {
  std::string own = joinPath(joinPath("Program Files", "Ombrix"), "ombrix-agent.exe");
  auto test = staleProcessTest(own);
  struct {
    std::string path;
    bool ends;
  } cases[] = {
      {own, true},
      {joinPath(joinPath("PROGRAM FILES", "OMBRIX"), "Ombrix-Agent.EXE"), true},
      {own + ".old", true},
      {own + ".old-3", true},
      {own + ".OLD-12", true},
      {own + ".older", true},
      {own + ".new", false},
      {own + "x", false},
      {joinPath(joinPath("Program Files", "Ombrix"), "ombrix-host.exe"), false},
      {joinPath(joinPath("Other", "Ombrix"), "ombrix-agent.exe"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.path), c.ends) << c.path;
}

TEST(EndProcesses, EndsMatchingOthersAndNeverItself) {
  testsupport::memoryLog log;
  fakeTable t;
  std::string dir = joinPath("srv", "Ombrix");
  std::string own = joinPath(dir, "ombrix-agent.exe");
  t.procs[0] = {own};                                        // the idle process entry
  t.procs[100] = {own};                                      // ourselves
  t.procs[200] = {joinPath(joinPath("SRV", "ombrix"), "OMBRIX-AGENT.EXE")};
  t.procs[300] = {own + ".old-1"};
  t.procs[400] = {joinPath(dir, "ombrix-host.exe")};
  t.procs[500] = {own, false};                               // cannot be opened
  t.procs[600] = {""};                                       // image query fails
  t.procs[700] = {own, true, false};                         // terminate fails
  // The last argument is the caller's own id, which spares 100 although its path matches; 0 is
  // spared as well. The failures at 500, 600 and 700 stop neither the run nor add a log line:
  // exactly two lines are expected.
  endProcesses(log, staleProcessTest(own), t.ops(), 100);
  EXPECT_EQ(t.ended, (std::vector<uint32_t>{200, 300}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"agent: ended a leftover process 200 (OMBRIX-AGENT.EXE)",
                                                   "agent: ended a leftover process 300 (ombrix-agent.exe.old-1)"}));
}

// The first word decides, so "run ignored" still counts, and no words at all count too. Unlike the
// path, the word is case-sensitive: "Run" is refused.
TEST(LeftoverRole, TheAgentAndItsHelperButNotTheOneOffCommands) {
  struct {
    std::vector<std::string> args;
    bool leftover;
  } cases[] = {
      {{}, true},
      {{"run"}, true},
      {{"run", "ignored"}, true},
      {{"helper", "--port", "4000", "--token", "t", "--parent", "7"}, true},
      {{"install"}, false},
      {{"uninstall"}, false},
      {{"version"}, false},
      {{"sendto", "C:\\a.txt"}, false},
      {{"Run"}, false},
      {{"nonsense"}, false},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(leftoverRole(c.args), c.leftover) << words;
  }
}

// An installer still reporting on the service it has just started is not ended by that service.
TEST(EndProcesses, SparesTheOneOffCommandsOfItsOwnExecutable) {
  testsupport::memoryLog log;
  fakeTable t;
  std::string own = joinPath(joinPath("srv", "Ombrix"), "ombrix-agent.exe");
  t.procs[100] = {own};                                                        // ourselves, the service
  t.procs[200] = {own, true, true, std::vector<std::string>{"install"}};
  t.procs[300] = {own, true, true, std::vector<std::string>{"helper", "--port", "1"}};
  t.procs[400] = {own, true, true, std::vector<std::string>{}};               // an earlier service
  t.procs[500] = {own, true, true, std::nullopt};                             // arguments unreadable
  t.procs[600] = {own + ".old", true, true, std::vector<std::string>{"sendto", "a.txt"}};
  t.procs[700] = {own, true, true, std::vector<std::string>{"run"}};
  // Both tests must agree: 600 has a matching path but is spared for its "sendto". Unreadable
  // arguments do not spare a process, so 500 is ended.
  endProcesses(log, staleProcessTest(own), t.ops(), 100, leftoverRole);
  EXPECT_EQ(t.ended, (std::vector<uint32_t>{300, 400, 500, 700}));
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST(EndProcesses, SnapshotFailureIsSilent) {
  testsupport::memoryLog log;
  fakeTable t;
  t.snapshotFails = true;
  // The path test accepts everything, so it cannot be the reason for the silence.
  endProcesses(log, [](std::string_view) { return true; }, t.ops(), 1);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ombrix::core
