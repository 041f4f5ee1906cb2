// Injected time. Intervals, deadlines and rhythms are measured on the monotonic time, which a change
// of the box's clock (a time sync, a dual boot) never moves; the wall time is only for stamps.
#pragma once

#include <chrono>

#include "base/context.h"

namespace ombrix {

using SysClock = std::chrono::system_clock;
using TimePoint = SysClock::time_point;   // wall time: stamps and log lines
using MonoTime = SteadyClock::time_point;  // monotonic time: intervals and deadlines
using Duration = SteadyClock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint wallNow() const = 0;
  virtual MonoTime monoNow() const = 0;
  // Waits until the monotonic time reaches t or ctx is cancelled; true when ctx was cancelled.
  virtual bool sleepUntil(const Context& ctx, MonoTime t) const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint wallNow() const override { return SysClock::now(); }
  MonoTime monoNow() const override { return SteadyClock::now(); }
  bool sleepUntil(const Context& ctx, MonoTime t) const override {
    auto left = t - SteadyClock::now();
    if (left <= Duration::zero()) return ctx.cancelled();
    return ctx.sleepFor(left);
  }
  static SystemClock& instance() {
    static SystemClock clock;
    return clock;
  }
};

}  // namespace ombrix
