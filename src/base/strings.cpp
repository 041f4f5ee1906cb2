/*
 * Compares, trims and splits text bytewise, and converts between UTF-8, code points and wide
 * strings. Everything that reads UTF-8 steps through it with decodeRune, whose length is at least
 * 1 even for a bad byte, so those loops move on whatever the input. appendUtf8 is the matching
 * encoder, used to repair text and to narrow wide strings. The functions share no mutable state.
 */
#include "base/strings.h"

namespace ombrix {
namespace {
char lower(char c) { return asciiLower(c); }
}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool hasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFold(text.substr(0, prefix.size()), prefix);
}

// An empty word is found in any text, even an empty one, as the first comparison is of two empty
// views.
bool containsFold(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equalFold(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is; text
// of white space alone gives an empty view.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Gives one piece more than there are separators, keeping empty ones: "a,,b" split at ',' is "a",
// "", "b", and empty text is one empty piece.
std::vector<std::string> splitString(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// The caller must pass i below s.size(), as the first byte is read unchecked. The lead byte sets
// the length, its payload bits and the smallest code point that length may carry.
Rune decodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // Left here are continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only begin
    // overlong forms, and 0xF5 and up, which would exceed U+10FFFF.
    return {kRuneError, 1};
  }
  if (i + len > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return {kRuneError, 1};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, len};
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // Both tests are needed, since a well-formed U+FFFD in the text has the same code point but
    // length 3.
    if (r.cp == kRuneError && r.len == 1) return false;
    i += r.len;
  }
  return true;
}

std::string escapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto hexByte = [&](const char* prefix, unsigned v) {
    out += prefix;
    out.push_back(kHex[(v >> 4) & 0xF]);
    out.push_back(kHex[v & 0xF]);
  };
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp == kRuneError && r.len == 1) {
      hexByte("\\x", static_cast<unsigned char>(s[i]));
    } else if (r.cp == '\n') {
      out += "\\n";
    } else if (r.cp == '\r') {
      out += "\\r";
    } else if (r.cp == '\t') {
      out += "\\t";
    } else if (r.cp < 0x20 || r.cp == 0x7F) {
      // Only one-byte code points get here, so the code point equals the byte shown.
      hexByte("\\x", static_cast<unsigned>(r.cp));
    } else if (r.cp >= 0x80 && r.cp <= 0x9F) {
      hexByte("\\u00", static_cast<unsigned>(r.cp));
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp == kRuneError && r.len == 1) appendUtf8(out, kRuneError);
    else out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the output
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    Rune r = decodeRune(utf8, i);
    i += r.len;
    char32_t cp = r.cp;
    // Where wchar_t is wider than two bytes, each code point fits one unit and the pair step is
    // compiled out.
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size()) {
        char32_t lo = static_cast<char32_t>(wide[i + 1]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          // The reverse of widen's split; the extra ++i steps over the low half, which has been
          // used up.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace ombrix
