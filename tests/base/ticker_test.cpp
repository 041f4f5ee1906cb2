#include "base/ticker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeClock;

// A caller that works for `busy` after each beat; the beats it sees, as offsets from the start.
struct beatCase {
  const char* name;
  Duration period;
  std::vector<Duration> busy;  // per pass; the last one repeats
  Duration span;
  std::vector<Duration> want;
};

TEST(Ticker, MissedBeatsAreDroppedAndOneLateBeatComesAtOnce) {
  const std::vector<beatCase> cases = {
      {"quick passes beat on the grid", 2s, {0s}, 8s, {0s, 2s, 4s, 6s, 8s}},
      {"work within the period keeps the grid", 2s, {1500ms}, 8s, {0s, 2s, 4s, 6s, 8s}},
      // Busy until 5: the beat of 2 comes at once, the one of 4 is dropped, then 6, 8.
      {"a long pass is followed at once, then the grid", 2s, {5s, 0s}, 8s, {0s, 5s, 6s, 8s}},
      {"a pass of exactly one period", 3s, {3s}, 12s, {0s, 3s, 6s, 9s, 12s}},
      {"every pass too long", 2s, {3s}, 12s, {0s, 3s, 6s, 9s, 12s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto start = clock.monoNow();
    Ticker ticker(clock, c.period);
    std::vector<Duration> seen;
    auto ctx = Context::background();
    for (size_t pass = 0;; pass++) {
      seen.push_back(clock.monoNow() - start);
      clock.advance(c.busy[std::min(pass, c.busy.size() - 1)]);
      if (ticker.nextBeat() - start > c.span) break;
      // A beat that is not due yet makes the caller sleep; the test moves time to it from outside.
      if (clock.monoNow() < ticker.nextBeat()) {
        auto beat = ticker.nextBeat();
        std::thread mover([&] {
          ASSERT_TRUE(clock.awaitSleepers(1));
          clock.advance(beat - clock.monoNow());
        });
        EXPECT_TRUE(ticker.wait(ctx));
        mover.join();
      } else {
        EXPECT_TRUE(ticker.wait(ctx));
      }
    }
    EXPECT_EQ(seen, c.want);
  }
}

TEST(Ticker, CancellationEndsAWaitAndAnyLaterOne) {
  FakeClock clock;
  Ticker ticker(clock, 2s);
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    ASSERT_TRUE(clock.awaitSleepers(1));
    cancel();
  });
  EXPECT_FALSE(ticker.wait(ctx));
  canceller.join();
  // A beat that is due is not delivered to a cancelled caller.
  clock.advance(10s);
  EXPECT_FALSE(ticker.wait(ctx));
}

TEST(Ticker, WallClockStepsDoNotMoveTheBeat) {
  FakeClock clock;
  auto start = clock.monoNow();
  Ticker ticker(clock, 2s);
  clock.stepWall(-std::chrono::hours(1));
  EXPECT_EQ(ticker.nextBeat() - start, 2s);
  clock.stepWall(std::chrono::hours(2));
  // Not due: a wait still sleeps until the monotonic time reaches the beat.
  auto ctx = Context::background();
  std::thread mover([&] {
    ASSERT_TRUE(clock.awaitSleepers(1));
    EXPECT_EQ(clock.nextWake() - start, 2s);
    clock.advance(2s);
  });
  EXPECT_TRUE(ticker.wait(ctx));
  mover.join();
  EXPECT_EQ(ticker.nextBeat() - start, 4s);
}

TEST(SystemClock, SleepUntilReturnsAtOnceForAPastTimeAndOnCancel) {
  auto& clock = SystemClock::instance();
  auto ctx = Context::background();
  EXPECT_FALSE(clock.sleepUntil(ctx, clock.monoNow() - 1s));
  auto [c, cancel] = withCancel(ctx);
  cancel();
  EXPECT_TRUE(clock.sleepUntil(c, clock.monoNow() + std::chrono::hours(1)));
}

}  // namespace
}  // namespace ombrix
