#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/event.h"

namespace ombrix {
namespace {

TEST(TaskGroup, EndingCancelsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  auto [parent, cancelParent] = withCancel(Context::background());
  {
    taskGroup g(parent);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(g.spawn([&](const Context& ctx) {
        ctx.wait();
        ++ended;
      }));
    EXPECT_EQ(ended.load(), 0);
  }
  EXPECT_EQ(ended.load(), 3);  // joined: each had run to its end
  EXPECT_FALSE(parent.cancelled());
  cancelParent();
}

TEST(TaskGroup, ParentCancellationReachesTheTasks) {
  auto [parent, cancelParent] = withCancel(Context::background());
  taskGroup g(parent);
  Event sawIt;
  ASSERT_TRUE(g.spawn([&](const Context& ctx) {
    ctx.wait();
    sawIt.set();
  }));
  cancelParent();
  g.join();
  EXPECT_TRUE(sawIt.isSet());
}

TEST(TaskGroup, JoinWaitsWithoutCancelling) {
  taskGroup g;
  Event release, ran;
  ASSERT_TRUE(g.spawn([&](const Context& ctx) {
    release.wait();
    if (!ctx.cancelled()) ran.set();
  }));
  release.set();
  g.join();
  EXPECT_TRUE(ran.isSet());
  EXPECT_EQ(g.size(), 0u);
}

TEST(TaskGroup, FinishedTasksAreReapedAtTheNextSpawn) {
  taskGroup g;
  for (int i = 0; i < 50; ++i) {
    auto done = std::make_shared<Event>();  // the task may still be inside set() when wait returns
    ASSERT_TRUE(g.spawn([done] { done->set(); }));
    done->wait();
  }
  // Each spawn joins the ones that have ended: a few may be ending still, never all fifty.
  EXPECT_LE(g.size(), 10u);
}

TEST(TaskGroup, NoTaskAfterTheGroupEnded) {
  taskGroup g;
  g.wait();
  EXPECT_TRUE(g.context().cancelled());
  bool ran = false;
  EXPECT_FALSE(g.spawn([&] { ran = true; }));
  g.join();
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, AThrowingTaskEndsAloneAndItsContextEnds) {
  taskGroup g;
  Context seen = Context::background();
  std::mutex mu;
  ASSERT_TRUE(g.spawn([&](const Context& ctx) {
    {
      std::lock_guard lock(mu);
      seen = ctx;
    }
    throw std::runtime_error("boom");
  }));
  g.join();
  std::lock_guard lock(mu);
  EXPECT_TRUE(seen.cancelled());  // a task's own context ends with it
  EXPECT_FALSE(g.context().cancelled());
}

}  // namespace
}  // namespace ombrix
