// Time stamps in RFC 3339 form.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace ombrix {

// "2026-12-20T14:03:05+01:00" in local time; "Z" for a zero offset, and always with utc.
std::string formatRFC3339(TimePoint t, bool utc = false);
// With up to nine fractional digits, trailing zeros dropped: "2026-12-20T14:03:05.25+01:00".
std::string formatRFC3339Nano(TimePoint t, bool utc = false);
// The zero time, the first instant of year 1 UTC: "0001-01-01T00:00:00Z".
inline constexpr const char* kZeroTimeRFC3339 = "0001-01-01T00:00:00Z";
// The local date and time of log lines: "2026/12/20 14:03:05".
std::string formatLogStamp(TimePoint t);
// One line of a log file: the stamp, a space and the message with its control characters and invalid
// UTF-8 escaped (escapeControls), ending in one newline; a final line feed of the message is that one.
std::string formatLogLine(TimePoint t, std::string_view message);

}  // namespace ombrix
