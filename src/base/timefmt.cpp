/*
 * Turns time points into RFC 3339 text and log stamps using its own calendar arithmetic. A time is
 * split into whole seconds and nanoseconds, the local offset is added to the seconds where local
 * time is wanted, and the sum is broken into date and clock fields for printing. Divisions that
 * may meet times before 1970 round down, which keeps the remainders from going negative.
 */
#include "base/timefmt.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "base/strings.h"
#include "base/timezone.h"

namespace ombrix {
namespace {

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// C++ division rounds toward zero, so one is taken off when the signs differ and a remainder is
// left: -1 by 86400 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian date of a count of seconds since 1970-01-01 00:00, any sign.
Civil civilFromSeconds(int64_t s) {
  int64_t days = floorDiv(s, 86400);
  int64_t rest = s - days * 86400;
  // Moves day 0 to 1 March of year 0. With years starting in March, a leap day comes last and
  // doesn't shift the months before it.
  days += 719468;
  int64_t era = floorDiv(days, 146097);
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year. For
  // 1970-01-01, days is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10: day 1, month 1,
  // year 369 + 1600 + 1 = 1970.
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

struct Split {
  int64_t seconds;  // since the epoch, rounded down
  int64_t nanos;    // 0 to 999999999
};

Split split(TimePoint t) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = floorDiv(ns, 1000000000);
  // One nanosecond before the epoch gives seconds -1 and nanos 999999999.
  return {s, ns - s * 1000000000};
}

std::string format(TimePoint t, bool utc, bool nano) {
  Split p = split(t);
  int64_t offset = utc ? 0 : localOffsetSeconds(p.seconds);
  Civil c = civilFromSeconds(p.seconds + offset);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  // Nanos of 500000000 print as ".5". The test for zero also ensures that the trimming loop stops
  // at a digit other than 0.
  if (nano && p.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(p.nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  int64_t minutes = offset / 60;
  // A local zone with no offset prints Z too, just like UTC.
  if (minutes == 0) {
    out += 'Z';
  } else {
    char sign = minutes < 0 ? '-' : '+';
    // The sign is taken off before dividing so that neither part prints negative: -210 minutes
    // becomes "-03:30".
    if (minutes < 0) minutes = -minutes;
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    out += buf;
  }
  return out;
}

}  // namespace

std::string formatRFC3339(TimePoint t, bool utc) { return format(t, utc, false); }

std::string formatRFC3339Nano(TimePoint t, bool utc) { return format(t, utc, true); }

std::string formatLogStamp(TimePoint t) {
  Split p = split(t);
  Civil c = civilFromSeconds(p.seconds + localOffsetSeconds(p.seconds));
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld/%02d/%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  return std::string(buf, static_cast<size_t>(n));
}

// One closing line feed is dropped before escaping, or it would show as \n in the text; the line's
// real one is added last.
std::string formatLogLine(TimePoint t, std::string_view message) {
  // Messages carry what others sent (names, reasons, error texts): escaped, none can begin a line of
  // its own or make the file binary.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = formatLogStamp(t);
  line += ' ';
  line += escapeControls(message);
  line += '\n';
  return line;
}

}  // namespace ombrix
