// Unicode simple case folding: names that differ only in letter case are the same name on Windows.
#pragma once

#include <string>
#include <string_view>

namespace ombrix::helper {

// The simple case folding of one code point (itself when it has none).
char32_t simpleFold(char32_t cp);
// The text with every code point folded; malformed UTF-8 bytes read as U+FFFD.
std::string foldCase(std::string_view utf8);
// Equal once both are folded.
bool equalFoldUnicode(std::string_view a, std::string_view b);

}  // namespace ombrix::helper
