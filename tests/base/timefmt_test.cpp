/*
 * Checks the timestamp formatters against fixed instants: RFC 3339 with and without fractions, in
 * UTC and local time, and the stamp and line used for logs. Expected local times depend on the
 * process's zone, so on POSIX systems a scope object sets TZ around each case, while the Windows
 * test runs only when the environment already names the right zone.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace ombrix {
namespace {

using std::chrono::nanoseconds;

// The nanoseconds count forward from the second, also before 1970: at(-1, 500000000) is half a
// second before the epoch.
TimePoint at(int64_t unixSeconds, int64_t nanos = 0) {
  return TimePoint{} + std::chrono::duration_cast<Duration>(std::chrono::seconds(unixSeconds) + nanoseconds(nanos));
}

TEST(TimeFormat, UtcForms) {
  struct Case {
    int64_t seconds, nanos;
    std::string_view plain, nano;
  };
  // Trailing zeros of the fraction are dropped, and a zero fraction vanishes with its point:
  // 250000000 gives .25 and 1000 gives .000001. The 1900 row is 59 days after New Year, which is 1
  // March only because 1900 had no leap day.
  const Case cases[] = {
      {1797771785, 0, "2026-12-20T13:03:05Z", "2026-12-20T13:03:05Z"},
      {1797771785, 250000000, "2026-12-20T13:03:05Z", "2026-12-20T13:03:05.25Z"},
      {1797771785, 123456789, "2026-12-20T13:03:05Z", "2026-12-20T13:03:05.123456789Z"},
      {1797771785, 1000, "2026-12-20T13:03:05Z", "2026-12-20T13:03:05.000001Z"},
      {951868799, 0, "2000-02-29T23:59:59Z", "2000-02-29T23:59:59Z"},
      {0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {-1, 500000000, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z"},
      {-2203891200, 0, "1900-03-01T00:00:00Z", "1900-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339(at(c.seconds, c.nanos), true), c.plain);
    EXPECT_EQ(formatRFC3339Nano(at(c.seconds, c.nanos), true), c.nano);
  }
}

TEST(TimeFormat, LocalFormsHaveTheirShape) {
  // The machine's zone is unknown here, so only the shape is matched; the 120000000 nanoseconds
  // must show as .12.
  auto t = at(1797771785, 120000000);
  const std::regex offset(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  const std::regex nano(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.12(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(formatRFC3339(t), offset)) << formatRFC3339(t);
  EXPECT_TRUE(std::regex_match(formatRFC3339Nano(t), nano)) << formatRFC3339Nano(t);
  EXPECT_TRUE(std::regex_match(formatLogStamp(t), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << formatLogStamp(t);
}

#ifndef _WIN32
// Sets the process's zone for one test and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // Copied into a string, since the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; the destructor does the same after restoring it.
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeFormat, LocalOffsets) {
  struct Case {
    const char* tz;
    int64_t seconds, nanos;
    std::string_view plain, nano, stamp;
  };
  // POSIX zone strings count offsets west of UTC, so the signs are reversed: XST5:30 means -05:30,
  // and 13:03:05 becomes 07:33:05. One second before the epoch is already 05:29:59 on 1 January at
  // +05:30. A zero offset is written as Z.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1797771785, 0, "2026-12-20T14:03:05+01:00", "2026-12-20T14:03:05+01:00",
       "2026/12/20 14:03:05"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, 5000, "2026-07-01T14:00:00+02:00", "2026-07-01T14:00:00.000005+02:00",
       "2026/07/01 14:00:00"},
      {"XST5:30", 1797771785, 0, "2026-12-20T07:33:05-05:30", "2026-12-20T07:33:05-05:30", "2026/12/20 07:33:05"},
      {"IST-5:30", -1, 0, "1970-01-01T05:29:59+05:30", "1970-01-01T05:29:59+05:30", "1970/01/01 05:29:59"},
      {"UTC0", 1797771785, 1, "2026-12-20T13:03:05Z", "2026-12-20T13:03:05.000000001Z", "2026/12/20 13:03:05"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    auto t = at(c.seconds, c.nanos);
    EXPECT_EQ(formatRFC3339(t), c.plain) << c.tz;
    EXPECT_EQ(formatRFC3339Nano(t), c.nano) << c.tz;
    EXPECT_EQ(formatLogStamp(t), c.stamp) << c.tz;
    EXPECT_EQ(formatRFC3339(t, true).back(), 'Z');
  }
}

TEST(TimeFormat, NamedZoneFromTheZoneDatabase) {
  ZoneScope zone("Europe/Berlin");
  EXPECT_EQ(formatRFC3339(at(1797771785)), "2026-12-20T14:03:05+01:00");
  EXPECT_EQ(formatRFC3339(at(1782907200)), "2026-07-01T14:00:00+02:00");
}
#endif

TEST(TimeFormat, LogLineEndsInOneNewline) {
  // Just one trailing newline is taken as the line's end: "two\n\n" keeps the other one in escaped
  // form. Newlines inside a message are escaped too, so a message cannot start a second log line.
  struct {
    std::string_view message;
    std::string_view tail;
  } cases[] = {
      {"agent started", " agent started\n"},
      {"already ended\n", " already ended\n"},
      {"", " \n"},
      {"two\n\n", " two\\n\n"},
      {"reason\n2027/01/02 21:00:00 forged", " reason\\n2027/01/02 21:00:00 forged\n"},
      {std::string_view("zero\0byte", 9), " zero\\x00byte\n"},
      {"bad \xff utf-8", " bad \\xff utf-8\n"},
  };
  for (const auto& c : cases) {
    TimePoint t = at(1797771785);
    EXPECT_EQ(formatLogLine(t, c.message), formatLogStamp(t) + std::string(c.tail)) << c.message;
  }
}

#ifdef _WIN32
// The zone comes from the system setting; Wine derives it from the TZ of the process that starts it.
TEST(TimeFormat, SystemZoneSetting) {
  const char* tz = std::getenv("TZ");
  if (!tz || std::string_view(tz) != "Europe/Berlin") GTEST_SKIP() << "run with TZ=Europe/Berlin under Wine";
  EXPECT_EQ(formatRFC3339(at(1797771785)), "2026-12-20T14:03:05+01:00");
  EXPECT_EQ(formatRFC3339Nano(at(1782907200, 5000)), "2026-07-01T14:00:00.000005+02:00");
  EXPECT_EQ(formatLogStamp(at(1797771785)), "2026/12/20 14:03:05");
  // 23:59:59.5 UTC on 31 December plus one hour crosses into 1970.
  EXPECT_EQ(formatRFC3339Nano(at(-1, 500000000)), "1970-01-01T00:59:59.5+01:00");
}
#endif

}  // namespace
}  // namespace ombrix
