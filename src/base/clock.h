// Injected time: the rhythms of the agent are driven by a Clock so tests can move time by hand.
#pragma once

#include <chrono>
#include <mutex>

namespace ombrix {

using SysClock = std::chrono::system_clock;
using TimePoint = SysClock::time_point;
using Duration = SysClock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return SysClock::now(); }
  static SystemClock& instance() {
    static SystemClock clock;
    return clock;
  }
};

// Time that only moves when a test says so.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50)) : now_(start) {}
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void set(TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
};

}  // namespace ombrix
