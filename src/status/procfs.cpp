#include "status/procfs.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/strings.h"

namespace ombrix::status {
namespace {

// Whitespace-separated fields of one line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks end the loop with an empty field, which is not kept.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole field must be digits: an empty field, a sign, a trailing letter or a value beyond 64
// bits gives no number.
std::optional<uint64_t> parseU64(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Calls fn for each line until it returns true.
template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a line feed, nl is npos and substr takes the rest, so an unfinished last line is
    // still passed on.
    std::string_view line = text.substr(0, nl);
    if (fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<statusPlatformOps::systemTimes> parseProcStat(std::string_view text) {
  std::optional<statusPlatformOps::systemTimes> out;
  forEachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.empty() || f[0] != "cpu") return false;
    // user nice system idle iowait irq softirq steal; older kernels stop after idle.
    uint64_t v[8] = {};
    size_t n = f.size() - 1 < 8 ? f.size() - 1 : 8;
    if (n < 4) return true;
    for (size_t i = 0; i < n; ++i) {
      auto x = parseU64(f[i + 1]);
      if (!x) return true;
      v[i] = *x;
    }
    statusPlatformOps::systemTimes t;
    t.user = v[0] + v[1];
    t.idle = v[3] + v[4];
    t.kernel = v[2] + t.idle + v[5] + v[6] + v[7];
    out = t;
    return true;
  });
  return out;
}

std::optional<statusPlatformOps::memory> parseMeminfo(std::string_view text) {
  std::optional<uint64_t> total, avail, free;
  forEachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2) return false;
    auto kib = parseU64(f[1]);
    if (!kib) return false;
    if (f[0] == "MemTotal:") total = *kib * 1024;
    else if (f[0] == "MemAvailable:") avail = *kib * 1024;
    else if (f[0] == "MemFree:") free = *kib * 1024;
    return false;
  });
  if (!total || (!avail && !free)) return std::nullopt;
  return statusPlatformOps::memory{*total, avail ? *avail : *free};
}

// GCC 12 sees a search past the end in the std::string_view code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::string parseCPUModel(std::string_view text) {
  std::string out;
  forEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || trimSpace(line.substr(0, colon)) != "model name") return false;
    std::string_view value = line.substr(colon + 1);
    // The separator is ": "; the value itself keeps its own spacing.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out = std::string(value);
    return true;
  });
  return out;
}
#pragma GCC diagnostic pop

std::optional<double> parseZoneKelvin(std::string_view text) {
  text = trimSpace(text);
  // parseU64 takes no sign, so the minus is removed here and put back below: "-5000" is -5 °C, or
  // 268.15 K.
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto milli = parseU64(text);
  if (!milli) return std::nullopt;
  double c = static_cast<double>(*milli) / 1000.0;
  return (negative ? -c : c) + 273.15;
}

}  // namespace ombrix::status
