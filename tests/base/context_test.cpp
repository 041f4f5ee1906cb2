/*
 * Checks how cancellation spreads from a context to its children and how callbacks registered with
 * onCancel are run, dropped and waited for. A test derives a context, registers a callback that
 * captures its local variables by reference, and calls the returned cancel function directly or
 * from a second thread. The threaded callback tests use two events as a handshake: the callback
 * sets started and blocks on proceed, which holds the cancellation in a known state while the test
 * acts.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include "base/event.h"

#include <atomic>
#include <thread>

namespace ombrix {
namespace {

TEST(Context, CancellingAParentCancelsChildrenAndRunsCallbacks) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  std::atomic<int> calls{0};
  auto reg = child.onCancel([&] { ++calls; });
  EXPECT_FALSE(child.cancelled());
  cancelParent();
  EXPECT_TRUE(child.cancelled());
  EXPECT_EQ(child.err().text(), kContextCanceled);
  EXPECT_EQ(calls.load(), 1);
  // The child already ended with its parent, so cancelling it again must not run the callback a
  // second time.
  cancelChild();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.cancelled());
  EXPECT_FALSE(parent.cancelled());
  cancelParent();
}

TEST(Context, DeadlineCancelsWithItsOwnReason) {
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(20));
  auto [child, cancelChild] = withCancel(ctx);
  // True means the context ended the sleep. The parent's 20 ms deadline must cut the child's 5 s
  // short and hand down its own reason.
  EXPECT_TRUE(child.sleepFor(std::chrono::seconds(5)));
  EXPECT_EQ(ctx.err().text(), kDeadlineExceeded);
  EXPECT_EQ(child.err().text(), kDeadlineExceeded);
}

TEST(Context, RegistrationDroppedBeforeCancelNeverRuns) {
  auto [ctx, cancel] = withCancel(Context::background());
  bool ran = false;
  {
    auto reg = ctx.onCancel([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, OnCancelOfACancelledContextRunsAtOnce) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  bool ran = false;
  auto reg = ctx.onCancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, SleepEndsEarlyOnCancelFromAnotherThread) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  EXPECT_TRUE(ctx.sleepFor(std::chrono::seconds(30)));
  t.join();
}

// Cancellation runs callbacks one by one; one dropped while an earlier one runs must never start.
TEST(Context, RegistrationDroppedDuringCancellationNeverRuns) {
  auto [ctx, cancel] = withCancel(Context::background());
  Event started, proceed;
  std::atomic<bool> secondRan{false};
  auto first = ctx.onCancel([&] {
    started.set();
    proceed.waitFor(std::chrono::seconds(10));
  });
  // Held through a pointer so it can be destroyed at a chosen moment. The test relies on callbacks
  // running in the order they were registered: first is still blocking the canceller when second
  // goes.
  auto second = std::make_unique<CancelRegistration>(ctx.onCancel([&] { secondRan = true; }));
  std::thread canceller([c = cancel] { c(); });
  ASSERT_TRUE(started.waitFor(std::chrono::seconds(10)));
  second.reset();
  proceed.set();
  canceller.join();
  EXPECT_FALSE(secondRan.load());
}

// Dropping a registration whose callback is running waits for it, so its captures may go right after.
TEST(Context, DroppingARunningCallbackWaitsForIt) {
  auto [ctx, cancel] = withCancel(Context::background());
  Event started, proceed;
  std::atomic<bool> finished{false};
  auto reg = ctx.onCancel([&] {
    started.set();
    proceed.waitFor(std::chrono::seconds(10));
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  ASSERT_TRUE(started.waitFor(std::chrono::seconds(10)));
  bool finishedWhenDropped = false;
  // The reset() is expected to block until proceed is set, and this thread sets it, so the drop
  // needs a thread of its own.
  std::thread dropper([&] {
    reg.reset();
    finishedWhenDropped = finished.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a broken reset() would return by now
  proceed.set();
  dropper.join();
  canceller.join();
  EXPECT_TRUE(finishedWhenDropped);
}

TEST(Context, CallbackMayDropItsOwnRegistration) {
  auto [ctx, cancel] = withCancel(Context::background());
  CancelRegistration reg;
  bool ran = false;
  reg = ctx.onCancel([&] {
    ran = true;
    // This runs inside the callback itself, so a reset() that waited for the callback to finish
    // would deadlock here.
    reg.reset();
  });
  cancel();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ombrix
