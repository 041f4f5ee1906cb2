/*
 * Writes and reads HTTP dates in whole seconds of UTC. Formatting reuses the thread's last text
 * while the second is unchanged. Parsing tries three layouts in turn, each with a fresh cursor
 * over the whole text, and the first layout that matches to the last character decides the result,
 * even when its numbers then turn out to be no valid date.
 */
#include "http/http_date.h"

#include <array>
#include <charconv>

namespace ombrix::http {
namespace {

using namespace std::chrono;

// Indexed by weekday::c_encoding(), where Sunday is 0, so the order matters.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text.
struct scanner {
  // The text still to be read. A failed step leaves it as it was, but the steps before it in a
  // chain have already consumed their part.
  std::string_view s;
  bool lit(std::string_view p) {
    if (!s.starts_with(p)) return false;
    s.remove_prefix(p.size());
    return true;
  }
  // Takes exactly `digits` characters, all of which must belong to the number. With spacePadded "
  // 2" reads as 2, and both characters are still consumed. out may be changed even when this
  // fails, as "1a" stores 1 first.
  bool num(int digits, int& out, bool spacePadded = false) {
    if (s.size() < static_cast<size_t>(digits)) return false;
    std::string_view d = s.substr(0, digits);
    if (spacePadded && d[0] == ' ') d.remove_prefix(1);
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), out);
    if (ec != std::errc() || p != d.data() + d.size()) return false;
    s.remove_prefix(digits);
    return true;
  }
  bool month(int& out) {
    for (int i = 0; i < 12; ++i)
      if (lit(kMonths[i])) {
        out = i + 1;
        return true;
      }
    return false;
  }
  template <size_t N>
  bool oneOf(const std::array<const char*, N>& words) {
    for (const char* w : words)
      if (lit(w)) return true;
    return false;
  }
  bool clock(int& h, int& m, int& sec) { return num(2, h) && lit(":") && num(2, m) && lit(":") && num(2, sec); }
};

std::optional<sys_seconds> make(int y, int mo, int d, int h, int mi, int s) {
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() turns down days such as 30 Feb. Second 60 is let through for leap seconds and carries
  // over in the sum: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

std::string formatHTTPDate(system_clock::time_point t) {
  auto secs = floor<seconds>(t);
  // Every reply carries one, and the clock moves on once a second: each thread keeps its last.
  thread_local sys_seconds lastSecs{};
  thread_local std::string last;
  // The empty text marks a thread that has formatted nothing yet; without that test, the time 0
  // would match the initial lastSecs and return "".
  if (!last.empty() && secs == lastSecs) return last;
  // floor rounds down before 1970 too, so the time of day left over is never negative: one second
  // before the epoch is day -1 at 23:59:59.
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd(days);
  hh_mm_ss hms(secs - days);
  weekday wd(days);
  char buf[40];
  auto n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                         static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                         static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                         static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  lastSecs = secs;
  last.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return last;
}

std::optional<sys_seconds> parseHTTPDate(std::string_view text) {
  // Shared by the three attempts: a failed one may leave values behind, but a match has set all
  // six. The weekday only has to be a known name; it is not checked against the date.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  {  // Mon, 02 Jan 2006 15:04:05 GMT
    scanner c{text};
    if (c.oneOf(kDays) && c.lit(", ") && c.num(2, d) && c.lit(" ") && c.month(mo) && c.lit(" ") && c.num(4, y) &&
        c.lit(" ") && c.clock(h, mi, s) && c.lit(" GMT") && c.s.empty())
      return make(y, mo, d, h, mi, s);
  }
  {  // Monday, 02-Jan-06 15:04:05 GMT
    // Two-digit years pivot at 69: 68 is read as 2068 and 69 as 1969.
    scanner c{text};
    if (c.oneOf(kLongDays) && c.lit(", ") && c.num(2, d) && c.lit("-") && c.month(mo) && c.lit("-") && c.num(2, y) &&
        c.lit(" ") && c.clock(h, mi, s) && c.lit(" GMT") && c.s.empty())
      return make(y < 69 ? 2000 + y : 1900 + y, mo, d, h, mi, s);
  }
  {  // Mon Jan  2 15:04:05 2006
    scanner c{text};
    if (c.oneOf(kDays) && c.lit(" ") && c.month(mo) && c.lit(" ") && c.num(2, d, true) && c.lit(" ") &&
        c.clock(h, mi, s) && c.lit(" ") && c.num(4, y) && c.s.empty())
      return make(y, mo, d, h, mi, s);
  }
  return std::nullopt;
}

}  // namespace ombrix::http
