// The console control events as the system delivers them: a thread started at kernel32's CtrlRoutine
// with the event, which calls the process's handlers.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/scoped.h"
#include "platform/signals.h"

namespace ombrix::platform {
namespace {

scopedHandle deliver(DWORD event) {
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (!routine) return scopedHandle();
  return scopedHandle(CreateThread(nullptr, 0, routine, reinterpret_cast<LPVOID>(static_cast<DWORD_PTR>(event)), 0,
                                   nullptr));
}

bool cancelledSoon(const Context& ctx) {
  for (int i = 0; i < 1000 && !ctx.cancelled(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ctx.cancelled();
}

TEST(ConsoleEvents, InterruptsCancelAndReturn) {
  for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
    SCOPED_TRACE(event);
    signalWatch watch(Context::background());
    scopedHandle handler = deliver(event);
    ASSERT_TRUE(handler.valid()) << "kernel32 has no CtrlRoutine";
    EXPECT_TRUE(cancelledSoon(watch.context()));
    // Handled: the handler returns without stop().
    EXPECT_EQ(WaitForSingleObject(handler.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(handler.get(), &code);
    EXPECT_EQ(code, DWORD(TRUE));
    watch.stop();
  }
}

TEST(ConsoleEvents, CloseLogOffAndShutdownHoldTheProcessUntilStop) {
  for (DWORD event : {DWORD(CTRL_CLOSE_EVENT), DWORD(CTRL_LOGOFF_EVENT), DWORD(CTRL_SHUTDOWN_EVENT)}) {
    SCOPED_TRACE(event);
    signalWatch watch(Context::background());
    scopedHandle handler = deliver(event);
    ASSERT_TRUE(handler.valid()) << "kernel32 has no CtrlRoutine";
    EXPECT_TRUE(cancelledSoon(watch.context()));
    // The agent is still stopping: the handler has not returned, so the system cannot end the process.
    EXPECT_EQ(WaitForSingleObject(handler.get(), 0), DWORD(WAIT_TIMEOUT));
    watch.stop();
    EXPECT_EQ(WaitForSingleObject(handler.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(handler.get(), &code);
    EXPECT_EQ(code, DWORD(TRUE));
  }
}

TEST(ConsoleEvents, AWatchFollowsItsParentContext) {
  auto [parent, cancel] = withCancel(Context::background());
  signalWatch watch(parent);
  EXPECT_FALSE(watch.context().cancelled());
  cancel();
  EXPECT_TRUE(watch.context().cancelled());
}

}  // namespace
}  // namespace ombrix::platform
