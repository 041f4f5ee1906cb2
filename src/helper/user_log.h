// helper.log: the helper's own log beside helper.json, never copied to standard output.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "shared/line_log.h"

namespace ombrix::helper {

inline constexpr uint64_t kHelperLogLimit = 2097152;  // 2 MiB: a file of exactly this size stays

// Makes folder (0700), moves helper.log to helper.log.1 when it is above the limit, opens helper.log
// for appending (0600). When it cannot be opened, the logger discards everything. A helper that runs
// on moves the file aside the same way once it has written it past the limit.
openedLog openUserLogger(const std::string& folder, const Clock& clock = SystemClock::instance());

}  // namespace ombrix::helper
