// The helper ends with the agent that started it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"

namespace ombrix::helper {

// Blocks until the process pid ends, then runs onExit; returns without it once ctx is cancelled.
// Returns at once without watching when pid is below 1 or the process cannot be opened (already
// gone, or not ours to watch). Waits on the process itself (a pidfd on Linux, a SYNCHRONIZE handle on
// Windows), so a reused pid is never mistaken for it.
void watchParent(const Context& ctx, int64_t pid, const std::function<void()>& onExit);

}  // namespace ombrix::helper
