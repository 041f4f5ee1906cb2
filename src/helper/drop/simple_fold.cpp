/*
 * Folds letter case one code point at a time, so names can be compared or used as keys regardless
 * of case. Both string functions decode UTF-8 and pass each code point through simpleFold.
 */
#include "helper/drop/simple_fold.h"

#include <algorithm>
#include <iterator>

#include "base/strings.h"

namespace ombrix::helper {
namespace {

struct foldPair {
  char32_t from;
  char32_t to;
};

constexpr foldPair kFolds[] = {
#include "helper/drop/simple_fold_table.inc"
};

}  // namespace

char32_t simpleFold(char32_t cp) {
  // ASCII skips the table: 'A' is 65, plus 32 gives 97, 'a'.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  // The binary search needs the table sorted ascending by from.
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), cp,
                             [](const foldPair& p, char32_t c) { return p.from < c; });
  return it != std::end(kFolds) && it->from == cp ? it->to : cp;
}

std::string foldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    Rune r = decodeRune(utf8, i);
    appendUtf8(out, simpleFold(r.cp));
    i += r.len;
  }
  return out;
}

bool equalFoldUnicode(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a, i);
    Rune rb = decodeRune(b, j);
    if (simpleFold(ra.cp) != simpleFold(rb.cp)) return false;
    i += ra.len;
    j += rb.len;
  }
  // Both must be used up: "ab" against "abc" leaves the loop with a byte over and is unequal.
  return i == a.size() && j == b.size();
}

}  // namespace ombrix::helper
