// Time that only moves when a test says so. Sleepers on the clock wake when the monotonic time they
// wait for is reached by advance, or when their context is cancelled; the wall time can also be
// stepped on its own, as a time sync or a dual boot does to a real box.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"

namespace ombrix::testsupport {

class FakeClock final : public Clock {
 public:
  // 2026-12-20 14:03:05 UTC by default, and a monotonic time far from its own zero.
  explicit FakeClock(TimePoint wall = SysClock::from_time_t(1797775385)) : wall_(wall) {}

  TimePoint wallNow() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  MonoTime monoNow() const override {
    std::lock_guard lock(mu_);
    return mono_;
  }

  bool sleepUntil(const Context& ctx, MonoTime t) const override {
    auto me = std::make_shared<sleeper>(t);
    {
      std::lock_guard lock(mu_);
      if (mono_ >= t) return ctx.cancelled();
      sleepers_.push_back(me);
      cv_.notify_all();
    }
    // Registered outside mu_: the callback runs here at once when ctx is already cancelled.
    auto wake = ctx.onCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    bool cancelled;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return me->woken || ctx.cancelled(); });
      cancelled = !me->woken;
      std::erase(sleepers_, me);
      cv_.notify_all();
    }
    wake.reset();  // after mu_ is released: dropping it may wait for a callback that takes mu_
    return cancelled;
  }

  // Moves both times forward; wakes the sleepers whose time has come before it returns.
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<SysClock::duration>(d);
    std::erase_if(sleepers_, [&](const std::shared_ptr<sleeper>& s) {
      if (s->until > mono_) return false;
      s->woken = true;
      return true;
    });
    cv_.notify_all();
  }
  // Steps the wall time alone; the monotonic time and the sleepers do not notice.
  void stepWall(Duration d) {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<SysClock::duration>(d);
  }

  // Waits (in real time, bounded) until at least n callers sleep on this clock; false when they don't.
  bool awaitSleepers(size_t n, std::chrono::seconds bound = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return sleepers_.size() >= n; });
  }
  // The monotonic time the earliest sleeper waits for; the current time when nobody sleeps.
  MonoTime nextWake() const {
    std::lock_guard lock(mu_);
    MonoTime next = mono_;
    for (const auto& s : sleepers_)
      if (next == mono_ || s->until < next) next = s->until;
    return next;
  }

 private:
  struct sleeper {
    explicit sleeper(MonoTime t) : until(t) {}
    MonoTime until;
    bool woken = false;  // mu_
  };
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TimePoint wall_;
  MonoTime mono_ = MonoTime{} + std::chrono::hours(1000);
  mutable std::vector<std::shared_ptr<sleeper>> sleepers_;
};

}  // namespace ombrix::testsupport
