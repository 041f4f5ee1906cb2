// The helper's watch on the agent's process, against real Windows processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helper/watch_parent.h"
#include "platform/scoped.h"

namespace ombrix::helper {
namespace {

// A process that waits, suspended, until the test lets it end.
struct heldProcess {
  platform::scopedHandle process;
  platform::scopedHandle thread;
  DWORD id = 0;
};

heldProcess startHeld() {
  wchar_t line[] = L"C:\\windows\\system32\\cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  heldProcess p;
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return p;
  p.process.reset(pi.hProcess);
  p.thread.reset(pi.hThread);
  p.id = pi.dwProcessId;
  return p;
}

TEST(WatchParentWindows, TheExitActionRunsOnceTheAgentsProcessHasEnded) {
  heldProcess agent = startHeld();
  ASSERT_TRUE(agent.process.valid()) << GetLastError();
  std::atomic<int> calls{0};
  std::atomic<bool> endedFirst{false};
  std::thread watcher([&] {
    watchParent(Context::background(), agent.id, [&] {
      endedFirst = WaitForSingleObject(agent.process.get(), 0) == WAIT_OBJECT_0;
      calls++;
    });
  });
  ResumeThread(agent.thread.get());
  watcher.join();  // returns only after the exit action
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(endedFirst.load());
}

// The helper's own end (its context) ends the watch while the agent still runs: no exit action.
TEST(WatchParentWindows, ACancelledContextEndsTheWatchWithoutTheExitAction) {
  heldProcess agent = startHeld();
  ASSERT_TRUE(agent.process.valid()) << GetLastError();
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<int> calls{0};
  std::thread watcher([&, ctx = ctx] { watchParent(ctx, agent.id, [&] { calls++; }); });
  cancel();
  watcher.join();  // returns only once the watch has seen the cancel
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(WaitForSingleObject(agent.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the agent still runs";
  TerminateProcess(agent.process.get(), 0);
}

TEST(WatchParentWindows, NoAgentIdReturnsWithoutTheExitAction) {
  for (int64_t pid : {int64_t(0), int64_t(-4), int64_t(0x100000000ll)}) {
    SCOPED_TRACE(pid);
    int calls = 0;
    watchParent(Context::background(), pid, [&] { calls++; });
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
}  // namespace ombrix::helper
