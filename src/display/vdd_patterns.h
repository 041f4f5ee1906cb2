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

// "<resolution>" ws "<width>" digits "</width>" ws "<height>" digits "</height>".
struct sizeMatch {
  size_t start = 0;
  size_t end = 0;
  std::string_view width;
  std::string_view height;
};

class sizeScanner {
 public:
  explicit sizeScanner(std::string_view text) : text_(text) {}
  bool next(sizeMatch& m);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// ws, a size as above, then anything up to and including the first "</resolution>" after it: one whole
// entry with the white space in front of it.
class blockScanner {
 public:
  explicit blockScanner(std::string_view text) : text_(text) {}
  bool next(sizeMatch& m);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool exhausted_ = false;
};

// ws "<g_refresh_rate>" digits "</g_refresh_rate>"; element is the part without the white space.
struct rateMatch {
  size_t start = 0;
  size_t end = 0;
  std::string_view element;
};

class rateScanner {
 public:
  explicit rateScanner(std::string_view text) : text_(text) {}
  bool next(rateMatch& m);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "<NAME>" ("true" or "false") "</NAME>". The name is taken literally.
struct optionMatch {
  size_t start = 0;
  size_t end = 0;
  bool value = false;
};

class optionScanner {
 public:
  optionScanner(std::string_view text, std::string_view name);
  bool next(optionMatch& m);

 private:
  std::string_view text_;
  std::string open_;
  std::string close_;
  size_t pos_ = 0;
};

size_t countVddSizes(std::string_view text);

}  // namespace ombrix::display
