// The local zone's offset from UTC, the one fact about local time the system asks of the OS.
#pragma once

#include <cstdint>

namespace ombrix {

// Seconds east of UTC in the local zone at the instant `unixSeconds` (0 when the OS cannot tell).
int64_t localOffsetSeconds(int64_t unixSeconds);

}  // namespace ombrix
