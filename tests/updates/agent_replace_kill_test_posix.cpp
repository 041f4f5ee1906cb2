// The real replacement in a process of its own, killed with SIGKILL at moments spread over its run:
// afterwards the path holds one of the two programs, whole, and the next start leaves only that one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/log.h"
#include "support/tempdir.h"
#include "updates/agent_replace.h"

namespace ombrix::updates {
namespace {

namespace fs = std::filesystem;
using testing::tempDir;

// Large enough that writing and flushing the new program takes a while.
const std::string kOld(8 << 20, 'o');
const std::string kNew(8 << 20, 'n');

void putRaw(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Starts the replacement in a child process; the child ends with 0 when it succeeded.
pid_t startReplacement(const tempDir& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  replaceOps ops = realReplaceOps();
  ops.ownExecutable = [&dir]() -> Result<std::string> { return dir.file("ombrix-agent"); };
  ops.ensureRecoveryRestarts = [](Logger&) {};
  ops.endProcessSoon = [] {};
  testsupport::memoryLog log;
  _exit(replaceAgent(dir.file("download"), log, ops) ? 0 : 1);
}

struct prepared {
  tempDir dir;
  prepared() {
    putRaw(dir.file("ombrix-agent"), kOld);
    putRaw(dir.file("download"), kNew);
  }
};

TEST(ReplaceAgentKilled, AWholeProgramAtThePathWhereverTheKillLands) {
  // One run to the end tells how long a run takes here; the kills are spread over that time.
  auto whole = [] {
    prepared p;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = startReplacement(p.dir);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(platform::readFile(p.dir.file("ombrix-agent")).value_or(""), kNew);
    return std::chrono::steady_clock::now() - t0;
  }();

  constexpr int kRuns = 16;
  for (int i = 0; i <= kRuns; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + "/" + std::to_string(kRuns) + " of the way through");
    prepared p;
    pid_t pid = startReplacement(p.dir);
    std::this_thread::sleep_for(whole * i / kRuns);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    std::string program = platform::readFile(p.dir.file("ombrix-agent")).value_or("<missing>");
    ASSERT_TRUE(program == kOld || program == kNew) << "the path holds " << program.size() << " bytes";

    testsupport::memoryLog log;
    testsupport::FakeClock clock;
    cleanupOldExecutables(Context::background(), log, p.dir.file("ombrix-agent"), clock, Duration::zero());
    EXPECT_EQ(platform::readFile(p.dir.file("ombrix-agent")).value_or(""), program);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(p.dir.str())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"download", "ombrix-agent"}));
  }
}

}  // namespace
}  // namespace ombrix::updates
