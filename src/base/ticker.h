// The one periodic beat of the agent's rhythms (the 2-second tick, the 3-second passes, the 2-second
// samples), on the monotonic time of an injected clock.
//
// Missed beats: beats fall on a fixed grid from the ticker's creation. A beat that falls due while the
// caller is busy is kept and delivered at once by the next wait; the other beats missed meanwhile are
// dropped, not queued. So a pass longer than the period is followed at once by the next one, and the
// rhythm then goes on at the grid's next beat.
#pragma once

#include "base/clock.h"
#include "base/context.h"

namespace ombrix {

class Ticker {
 public:
  // The first beat is one period after now: callers make their first pass before the first wait.
  Ticker(const Clock& clock, Duration period);

  // Waits for the next beat; false once ctx is cancelled (checked before a due beat is delivered).
  [[nodiscard]] bool wait(const Context& ctx);

  // When the next beat falls due.
  MonoTime nextBeat() const { return next_; }

 private:
  const Clock& clock_;
  Duration period_;
  MonoTime next_;
};

// One pass at once and one at every beat after it, until ctx is cancelled.
template <class Pass>
void passEveryBeat(const Clock& clock, Duration period, const Context& ctx, Pass&& pass) {
  Ticker ticker(clock, period);
  do {
    pass();
  } while (ticker.wait(ctx));
}

}  // namespace ombrix
