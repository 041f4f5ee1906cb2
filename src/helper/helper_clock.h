// The helper's time: a monotonic now for ages and expiries, a wall now for stamps people read.
#pragma once

#include <chrono>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"

namespace ombrix::helper {

class helperClock {
 public:
  virtual ~helperClock() = default;
  virtual TimePoint wallNow() const = 0;
  virtual SteadyClock::time_point monoNow() const = 0;
};

class systemHelperClock final : public helperClock {
 public:
  TimePoint wallNow() const override { return SysClock::now(); }
  SteadyClock::time_point monoNow() const override { return SteadyClock::now(); }
};

// Both move only when a test says so; a wall step leaves the monotonic time alone.
class fakeHelperClock final : public helperClock {
 public:
  TimePoint wallNow() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  SteadyClock::time_point monoNow() const override {
    std::lock_guard lock(mu_);
    return mono_;
  }
  void advance(SteadyClock::duration d) {
    std::lock_guard lock(mu_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<Duration>(d);
  }
  void setWall(TimePoint t) {
    std::lock_guard lock(mu_);
    wall_ = t;
  }

 private:
  mutable std::mutex mu_;
  TimePoint wall_ = TimePoint{} + std::chrono::hours(24 * 365 * 56);
  SteadyClock::time_point mono_ = SteadyClock::time_point{} + std::chrono::hours(1000);
};

}  // namespace ombrix::helper
