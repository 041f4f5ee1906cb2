// The fixed element shapes of the virtual display driver's settings file, found by a hand-written
// scanner instead of a backtracking regular-expression engine, so that matching time stays linear in
// the file's size on any input. Matches are leftmost-first and non-overlapping, in file order; "white
// space" is space, tab, CR, LF and form feed; "digits" are one or more ASCII digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::display {

bool isVddSpace(char c);
// Decimal digits as a number, leading zeros allowed; saturates at the largest int64.
int64_t parseVddNumber(std::string_view digits);

// The search position the scanners below share: each next() resumes where the last match ended.
class vddScan {
 public:
  explicit vddScan(std::string_view text) : text_(text) {}

 protected:
  enum class step { matched, skip, stop };
  // Finds open from the current position; tryAt(q, m) judges an opening at q: a match (which ends at
  // m.end), skip past that opening, or stop for good.
  template <class Match, class TryAt>
  bool advance(std::string_view open, Match& m, TryAt tryAt);

  std::string_view text_;
  size_t pos_ = 0;
};

// Where a match lies in the text: [start, end).
struct vddSpan {
  size_t start = 0;
  size_t end = 0;
};

// "<resolution>" ws "<width>" digits "</width>" ws "<height>" digits "</height>".
struct sizeMatch : vddSpan {
  std::string_view width;
  std::string_view height;
};

class sizeScanner : vddScan {
 public:
  using vddScan::vddScan;
  bool next(sizeMatch& m);
};

// ws, a size as above, then anything up to and including the first "</resolution>" after it: one whole
// entry with the white space in front of it.
class blockScanner : vddScan {
 public:
  using vddScan::vddScan;
  bool next(sizeMatch& m);
};

// ws "<g_refresh_rate>" digits "</g_refresh_rate>"; element is the part without the white space.
struct rateMatch : vddSpan {
  std::string_view element;
};

class rateScanner : vddScan {
 public:
  using vddScan::vddScan;
  bool next(rateMatch& m);
};

// "<NAME>" ("true" or "false") "</NAME>". The name is taken literally.
struct optionMatch : vddSpan {
  bool value = false;
};

class optionScanner : vddScan {
 public:
  optionScanner(std::string_view text, std::string_view name);
  bool next(optionMatch& m);

 private:
  std::string open_;
  std::string close_;
};

size_t countVddSizes(std::string_view text);

}  // namespace ombrix::display
