/*
 * Turns byte counts and times into the text of a transfer's progress. The meter keeps the bytes
 * done and the bytes there at the start; their difference is what moved, and the rate comes from
 * that alone. tick() and end() both go through render(), so they differ only in timing, padding
 * and line end.
 */
#include "progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ombrix::mac {

std::string formatBytes(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double v = static_cast<double>(n) / 1024;
  size_t u = 0;
  // 1023.96 KiB would print as 1024.0 KiB: move up once the rounded value reaches 1024.
  while (u + 1 < std::size(units) && std::round(v * 10) / 10 >= 1024) {
    v /= 1024;
    u++;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

std::string formatDuration(std::chrono::seconds s) {
  const auto t = std::max<int64_t>(0, s.count());
  if (t >= 3600) return fmt::format("{}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
  return fmt::format("{}:{:02}", t / 60, t % 60);
}

std::string progressLine(uint64_t done, uint64_t total, std::optional<double> bytesPerSecond) {
  // The percentage is cut, not rounded: 999 of 1000 bytes shows 99%, so 100% waits for the last
  // byte.
  const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(100, done * 100 / total));
  std::string line = fmt::format("{} / {}  {}%", formatBytes(done), formatBytes(total), percent);
  if (bytesPerSecond && *bytesPerSecond > 0) {
    line += fmt::format("  {}/s", formatBytes(static_cast<uint64_t>(*bytesPerSecond)));
    // Guards the unsigned subtraction below; rounding up then shows 0.2 s left as 0:01, not 0:00.
    if (done < total) {
      const double left = static_cast<double>(total - done) / *bytesPerSecond;
      line += "  " + formatDuration(std::chrono::seconds(static_cast<int64_t>(std::ceil(left)))) + " left";
    }
  }
  return line;
}

progressMeter::progressMeter(uint64_t total, uint64_t already, clockTime start, bool terminal)
    : total_(total), already_(already), done_(already), start_(start), terminal_(terminal) {}

// Lowers both counts alike, so the bytes moved stay the same: 100 already and 130 done become 0
// and 30 after taking back 100.
void progressMeter::takeBack(uint64_t n) {
  n = std::min(n, already_);
  already_ -= n;
  done_ -= n;
}

// The limit keeps done_ from falling below already_, which the unsigned subtraction in rate()
// relies on.
void progressMeter::rewind(uint64_t n) { done_ -= std::min(n, done_ - already_); }

std::optional<double> progressMeter::rate(clockTime now) const {
  const double secs = std::chrono::duration<double>(now - start_).count();
  const uint64_t moved = done_ - already_;
  if (moved == 0 || secs <= 0) return std::nullopt;
  return static_cast<double>(moved) / secs;
}

std::string progressMeter::render(clockTime now) const { return progressLine(done_, total_, rate(now)); }

std::optional<std::string> progressMeter::tick(clockTime now) {
  using namespace std::chrono_literals;
  const auto every = terminal_ ? std::chrono::steady_clock::duration(200ms) : std::chrono::steady_clock::duration(5s);
  // Before the first line the wait counts from the start, so a shorter transfer prints only the
  // text of end().
  const auto since = last_ ? now - *last_ : now - start_;
  if (since < every) return std::nullopt;
  last_ = now;
  std::string line = render(now);
  if (!terminal_) return line + "\n";
  // A shorter line than the one before must blank the rest of it.
  const size_t width = line.size();
  if (width < lastWidth_) line.append(lastWidth_ - width, ' ');
  // Keeps the width without the padding, as the blanks leave nothing on screen to cover.
  lastWidth_ = width;
  return "\r" + line;
}

std::string progressMeter::end(clockTime now) {
  std::string line = render(now);
  if (!terminal_) return line + "\n";
  if (line.size() < lastWidth_) line.append(lastWidth_ - line.size(), ' ');
  return "\r" + line + "\n";
}

}  // namespace ombrix::mac
