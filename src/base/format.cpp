/*
 * Builds text in Go's notation. goQuote walks its input one code point at a time, copies what
 * isPrint accepts and writes the rest as escapes, with appendHex supplying the digits. goList and
 * goRecord only join their pieces and quote nothing, so an item that contains a blank looks like
 * two items unless the caller quotes it first.
 */
#include "base/format.h"

#include "base/strings.h"

namespace ombrix {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Close to Go's unicode.IsPrint: controls, format characters, separators other than the ASCII blank,
// private use and noncharacters are escaped. Unassigned code points are not known here and stay as they are.
bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r < 0x7F) return true;
  struct Range {
    char32_t lo, hi;
  };
  // Both ends of a range are included. The entry from 0xD800 to 0xF8FF covers the surrogates and
  // the private use area together.
  static constexpr Range kHidden[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
      {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF are noncharacters
  for (const auto& range : kHidden)
    if (r >= range.lo && r <= range.hi) return false;
  return r <= 0x10FFFF;
}

// Writes exactly the given number of digits, highest first: 0xA0 with four digits uses shifts 12,
// 8, 4 and 0 and gives "00a0".
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string goQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // A length of 1 marks a byte that is not valid UTF-8, such as 0xFF, written as \xff. A genuine
    // U+FFFD takes three bytes and is copied as a printable character.
    if (r.len == 1 && r.cp == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    char32_t c = r.cp;
    // Tested before isPrint, which would let both characters through unescaped.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isPrint(c)) {
      out.append(s.substr(i, r.len));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
    i += r.len;
  }
  out.push_back('"');
  return out;
}

std::string goList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string goRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += fields[i].first;
    out.push_back(':');
    out += fields[i].second;
  }
  out.push_back('}');
  return out;
}

}  // namespace ombrix
