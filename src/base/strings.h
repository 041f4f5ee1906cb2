// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equalFold(std::string_view a, std::string_view b);     // ASCII letter case ignored
bool containsFold(std::string_view text, std::string_view word);
bool hasPrefixFold(std::string_view text, std::string_view prefix);
std::string toLower(std::string_view s);
// Without the ASCII white space at either end (space, tab, line feed, carriage return, vertical tab, form feed).
std::string_view trimSpace(std::string_view s);
// Without the spaces and tabs at either end only: HTTP's optional white space.
std::string_view trimSpacesAndTabs(std::string_view s);
std::vector<std::string> splitString(std::string_view s, char sep);
// The code point at s[i] and its length in bytes; malformed UTF-8 (overlong, surrogate, truncated, above
// U+10FFFF) reads as U+FFFD of length 1, so callers can tell a real U+FFFD (length 3) from a bad byte.
struct Rune {
  char32_t cp;
  size_t len;
};
inline constexpr char32_t kRuneError = 0xFFFD;
Rune decodeRune(std::string_view s, size_t i);
void appendUtf8(std::string& out, char32_t cp);
bool isValidUtf8(std::string_view s);
// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);
// The text as one printable line: line feed, carriage return and tab become \n, \r and \t, the
// other C0 controls and DEL \xHH, the C1 controls \u0080 to \u009f, and each byte that is not valid
// UTF-8 \xHH. Everything else, backslashes included, stays as it is.
std::string escapeControls(std::string_view s);
// UTF-8 <-> UTF-16 for the Windows wide-character calls; malformed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace ombrix
