#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace ombrix::platform {
namespace {

TEST(SystemProcessTable, ListsQueriesAndEndsAChild) {
  pid_t pid = 0;
  char sleepName[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleepName, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  auto table = systemProcessTableOps();
  // The spawn returns before the child has become sleep: until then it shows this program's image,
  // and for a moment within the exec no arguments at all.
  auto becameSleep = [&] {
    auto p = table.open(static_cast<uint32_t>(pid));
    if (!p) return false;
    auto image = (*p)->imagePath();
    auto args = (*p)->arguments();
    return image && image->ends_with("sleep") && args && !args->empty();
  };
  for (int i = 0; i < 500 && !becameSleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto list = table.snapshot();
  ASSERT_TRUE(list) << list.error().text();
  bool listed = false, self = false;
  for (const auto& e : *list) {
    if (e.pid == static_cast<uint32_t>(pid)) {
      listed = true;
      EXPECT_EQ(e.parentPid, ownProcessId());
    }
    if (e.pid == ownProcessId()) self = true;
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(self);

  auto proc = table.open(static_cast<uint32_t>(pid));
  ASSERT_TRUE(proc) << proc.error().text();
  auto path = (*proc)->imagePath();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_TRUE(path->ends_with("sleep")) << *path;
  auto args = (*proc)->arguments();
  ASSERT_TRUE(args) << args.error().text();
  EXPECT_EQ(*args, (std::vector<std::string>{"30"}));
  ASSERT_TRUE((*proc)->terminate(0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(SystemProcessTable, OpeningAnAbsentProcessFails) {
  EXPECT_FALSE(systemProcessTableOps().open(0x7ffffff0u));
}

}  // namespace
}  // namespace ombrix::platform
