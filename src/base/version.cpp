/*
 * Turns version texts into lists of numbers and compares the lists from the left, so that 0.10.3
 * ranks above 0.9.12, which a plain text comparison would get wrong.
 */
#include "base/version.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ombrix {

std::vector<int64_t> versionParts(std::string_view v) {
  std::vector<int64_t> parts;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < v.size();) {
    if (!digit(v[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < v.size() && digit(v[i])) ++i;
    int64_t n = 0;
    auto r = std::from_chars(v.data() + start, v.data() + i, n);
    // from_chars leaves n untouched on overflow, so without this an oversized run would count as
    // 0.
    if (r.ec == std::errc::result_out_of_range) n = std::numeric_limits<int64_t>::max();
    parts.push_back(n);
  }
  return parts;
}

bool newerVersion(std::string_view a, std::string_view b) {
  auto pa = versionParts(a);
  auto pb = versionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace ombrix
