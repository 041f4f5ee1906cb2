#include "display/vdd_patterns.h"

#include <limits>

namespace ombrix::display {

namespace {

constexpr std::string_view kResolutionOpen = "<resolution>";
constexpr std::string_view kResolutionClose = "</resolution>";
constexpr std::string_view kRateOpen = "<g_refresh_rate>";
constexpr std::string_view kRateClose = "</g_refresh_rate>";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Each step advances i over what it accepts; all of them are deterministic, so no step is ever retried.
struct cursor {
  std::string_view text;
  size_t i;

  bool literal(std::string_view lit) {
    // Near the end of the text substr returns a shorter piece, which compares unequal, so there is
    // no read past the end. On failure i stays where it was.
    if (text.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  }
  void spaces() {
    while (i < text.size() && isVddSpace(text[i])) ++i;
  }
  bool digits(std::string_view& out) {
    size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    out = text.substr(from, i - from);
    return i > from;
  }
};

// A size at q, where "<resolution>" is known to start.
bool sizeAt(std::string_view text, size_t q, sizeMatch& m) {
  // White space is accepted before each of the two elements but not inside them, so "<width>
  // 1920</width>" is no match. The end lies just after "</height>", not after the closing
  // resolution tag. The width may already be filled in when the result is false.
  cursor c{text, q + kResolutionOpen.size()};
  c.spaces();
  if (!c.literal("<width>") || !c.digits(m.width) || !c.literal("</width>")) return false;
  c.spaces();
  if (!c.literal("<height>") || !c.digits(m.height) || !c.literal("</height>")) return false;
  m.start = q;
  m.end = c.i;
  return true;
}

// The start of the white space run that ends at q, not before floor.
size_t spaceStart(std::string_view text, size_t q, size_t floor) {
  while (q > floor && isVddSpace(text[q - 1])) --q;
  return q;
}

}  // namespace

bool isVddSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

int64_t parseVddNumber(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char ch : digits) {
    int d = ch - '0';
    // Tests before multiplying, so v never overflows. For 9223372036854775808 the last step has v
    // = 922337203685477580 and d = 8; the bound is 922337203685477579, so the maximum is returned.
    // With a last digit of 7 the bound equals v and the exact value comes out.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

// After a skip the search resumes one character past the failed tag, so a valid entry starting
// inside the rejected stretch is still found; after a match it resumes at m.end. When nothing is
// left the position moves to the end of the text, and later calls return false at once.
template <class Match, class TryAt>
bool vddScan::advance(std::string_view open, Match& m, TryAt tryAt) {
  while (pos_ < text_.size()) {
    size_t q = text_.find(open, pos_);
    if (q == std::string_view::npos) break;
    step s = tryAt(q, m);
    if (s == step::stop) break;
    if (s == step::matched) {
      pos_ = m.end;
      return true;
    }
    pos_ = q + 1;
  }
  pos_ = text_.size();
  return false;
}

bool sizeScanner::next(sizeMatch& m) {
  return advance(kResolutionOpen, m,
                 [&](size_t q, sizeMatch& out) { return sizeAt(text_, q, out) ? step::matched : step::skip; });
}

bool blockScanner::next(sizeMatch& m) {
  return advance(kResolutionOpen, m, [&](size_t q, sizeMatch& out) {
    if (!sizeAt(text_, q, out)) return step::skip;
    size_t close = text_.find(kResolutionClose, out.end);
    // No later entry can close either: every one would need a "</resolution>" further on.
    if (close == std::string_view::npos) return step::stop;
    // Takes in the white space before the tag, so the range covers the block with its indentation.
    // Stopping at pos_ keeps it from reaching into the previous match.
    out.start = spaceStart(text_, q, pos_);
    out.end = close + kResolutionClose.size();
    return step::matched;
  });
}

bool rateScanner::next(rateMatch& m) {
  return advance(kRateOpen, m, [&](size_t q, rateMatch& out) {
    cursor c{text_, q + kRateOpen.size()};
    std::string_view digits;
    if (!c.digits(digits) || !c.literal(kRateClose)) return step::skip;
    out.start = spaceStart(text_, q, pos_);
    out.end = c.i;
    out.element = text_.substr(q, c.i - q);
    return step::matched;
  });
}

// GCC 12 sees an out-of-bounds or overlapping copy in the std::string code inlined here; there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
optionScanner::optionScanner(std::string_view text, std::string_view name)
    : vddScan(text), open_("<" + std::string(name) + ">"), close_("</" + std::string(name) + ">") {}
#pragma GCC diagnostic pop

bool optionScanner::next(optionMatch& m) {
  return advance(std::string_view(open_), m, [&](size_t q, optionMatch& out) {
    cursor c{text_, q + open_.size()};
    bool value = c.literal("true");
    // Only the exact lower-case words directly between the tags match; "True" or a padded value is
    // skipped.
    if (!(value || c.literal("false")) || !c.literal(close_)) return step::skip;
    out.start = q;
    out.end = c.i;
    out.value = value;
    return step::matched;
  });
}

// Counts by width and height alone, so an entry without its closing resolution tag is counted here
// although blockScanner would not return it.
size_t countVddSizes(std::string_view text) {
  sizeScanner s(text);
  sizeMatch m;
  size_t n = 0;
  while (s.next(m)) ++n;
  return n;
}

}  // namespace ombrix::display
