#include "base/ticker.h"

namespace ombrix {

Ticker::Ticker(const Clock& clock, Duration period)
    : clock_(clock), period_(period > Duration::zero() ? period : Duration(1)), next_(clock.monoNow() + period_) {}

bool Ticker::wait(const Context& ctx) {
  if (ctx.cancelled()) return false;
  auto now = clock_.monoNow();
  if (now < next_) {
    if (clock_.sleepUntil(ctx, next_)) return false;
    now = clock_.monoNow();
  }
  // Deliver this beat and skip every other one that has passed, keeping the grid.
  next_ += period_ * ((now - next_) / period_ + 1);
  return true;
}

}  // namespace ombrix
