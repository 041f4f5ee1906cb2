#include "helper/drop/drop_range.h"

#include <charconv>

namespace ombrix::helper {
namespace {

// A run of decimal digits that fits in a signed 64-bit integer, taken off the front of s.
bool takeNumber(std::string_view& s, int64_t& out) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + n, out);
  if (ec != std::errc() || ptr != s.data() + n) return false;
  s.remove_prefix(n);
  return true;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

Result<contentRange> parseContentRange(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return fail(kBadContentRange);
  value.remove_prefix(unit.size());
  contentRange r;
  if (!takeNumber(value, r.start) || !takeChar(value, '-') || !takeNumber(value, r.end) || !takeChar(value, '/') ||
      !takeNumber(value, r.total) || !value.empty())
    return fail(kBadContentRange);
  if (r.start > r.end || r.end >= r.total) return fail(kBadContentRange);
  return r;
}

pieceStep decidePiece(const contentRange& range, int64_t have, int64_t contentLength) {
  if (range.start != 0 && range.start != have) return pieceStep::offsetMismatch;
  if (contentLength >= 0 && contentLength != range.length()) return pieceStep::badLength;
  return pieceStep::write;
}

}  // namespace ombrix::helper
