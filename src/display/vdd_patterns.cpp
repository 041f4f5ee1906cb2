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
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

bool sizeScanner::next(sizeMatch& m) {
  while (pos_ < text_.size()) {
    size_t q = text_.find(kResolutionOpen, pos_);
    if (q == std::string_view::npos) break;
    if (sizeAt(text_, q, m)) {
      pos_ = m.end;
      return true;
    }
    pos_ = q + 1;
  }
  pos_ = text_.size();
  return false;
}

bool blockScanner::next(sizeMatch& m) {
  while (!exhausted_ && pos_ < text_.size()) {
    size_t q = text_.find(kResolutionOpen, pos_);
    if (q == std::string_view::npos) break;
    if (!sizeAt(text_, q, m)) {
      pos_ = q + 1;
      continue;
    }
    size_t close = text_.find(kResolutionClose, m.end);
    // No later entry can close either: every one would need a "</resolution>" further on.
    if (close == std::string_view::npos) break;
    m.start = spaceStart(text_, q, pos_);
    m.end = close + kResolutionClose.size();
    pos_ = m.end;
    return true;
  }
  exhausted_ = true;
  return false;
}

bool rateScanner::next(rateMatch& m) {
  while (pos_ < text_.size()) {
    size_t q = text_.find(kRateOpen, pos_);
    if (q == std::string_view::npos) break;
    cursor c{text_, q + kRateOpen.size()};
    std::string_view digits;
    if (c.digits(digits) && c.literal(kRateClose)) {
      m.start = spaceStart(text_, q, pos_);
      m.end = c.i;
      m.element = text_.substr(q, c.i - q);
      pos_ = m.end;
      return true;
    }
    pos_ = q + 1;
  }
  pos_ = text_.size();
  return false;
}

optionScanner::optionScanner(std::string_view text, std::string_view name)
    : text_(text), open_("<" + std::string(name) + ">"), close_("</" + std::string(name) + ">") {}

bool optionScanner::next(optionMatch& m) {
  while (pos_ < text_.size()) {
    size_t q = text_.find(open_, pos_);
    if (q == std::string_view::npos) break;
    cursor c{text_, q + open_.size()};
    bool value = c.literal("true");
    if ((value || c.literal("false")) && c.literal(close_)) {
      m.start = q;
      m.end = c.i;
      m.value = value;
      pos_ = m.end;
      return true;
    }
    pos_ = q + 1;
  }
  pos_ = text_.size();
  return false;
}

size_t countVddSizes(std::string_view text) {
  sizeScanner s(text);
  sizeMatch m;
  size_t n = 0;
  while (s.next(m)) ++n;
  return n;
}

}  // namespace ombrix::display
