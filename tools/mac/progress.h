// The progress of a transfer: the line a terminal redraws, or plain lines for a log or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::mac {

using clockTime = std::chrono::steady_clock::time_point;

// 1023 B, 1.5 KiB, 12.3 MiB, 1.0 GiB.
std::string formatBytes(uint64_t n);
// "1:05" (minutes and seconds), "1:02:03" from an hour on.
std::string formatDuration(std::chrono::seconds s);

// "412.0 MiB / 1.0 GiB  40%  110.2 MiB/s  0:06 left". Rate and time left are left out while unknown
// (nothing measured yet); a total of 0 shows 100%.
std::string progressLine(uint64_t done, uint64_t total, std::optional<double> bytesPerSecond);

// Decides when a progress line is due and what it says. Times are given by the caller, so the
// decisions are the same whatever the clock.
class progressMeter {
 public:
  // total: bytes of the whole transfer; already: bytes that were there before (a resumed fetch),
  // counted as done but not in the rate.
  progressMeter(uint64_t total, uint64_t already, clockTime start, bool terminal);

  void add(uint64_t n) { done_ += n; }
  // Bytes counted as there before that turned out not to be (a resumed file the box sends anew).
  void takeBack(uint64_t n);
  // Bytes sent that did not arrive (a piece cut short): moved back out of the count, at most what moved.
  void rewind(uint64_t n);
  uint64_t done() const { return done_; }
  // The text to print now, or nothing: on a terminal "\r" and the line, at most every 200 ms;
  // otherwise a line with "\n" at most every 5 s.
  std::optional<std::string> tick(clockTime now);
  // The last text: the line with the whole transfer's rate and a line end.
  std::string end(clockTime now);
  // Mean rate since the start (bytes per second), unknown before anything moved.
  std::optional<double> rate(clockTime now) const;

 private:
  std::string render(clockTime now) const;

  uint64_t total_, already_, done_;
  clockTime start_;
  bool terminal_;
  std::optional<clockTime> last_;
  size_t lastWidth_ = 0;
};

}  // namespace ombrix::mac
