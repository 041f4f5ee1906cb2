/*
 * Converts between UTF-8 and a clipboard text block of little-endian UTF-16 ended by a zero unit.
 * Towards the clipboard, one pass counts the bytes and a second fills a block of that size; both
 * use the same decoder, so count and writes agree. Input the decoder refuses and unpaired
 * surrogates become U+FFFD, so no conversion fails.
 */
#include "helper/clipboard/clipboard_text.h"

#include <cstdint>

namespace ombrix::helper {

namespace {

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The next code point of UTF-8 text at i (advanced); U+FFFD for a malformed sequence, one byte consumed.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    i++;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits: E2 82 AC starts as 2 and ends as 0x20AC.
  uint32_t cp = c & (0xFF >> (len + 1));
  for (int k = 1; k < len; k++) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so in E2 41 42 the two letters survive.
      i++;
      return 0xFFFD;
    }
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // E0 80 AF would give 0x2F, which fits in one byte, so it is refused.
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

std::string clipboardTextToUTF8(std::string_view block) {
  // An odd last byte is dropped.
  const size_t units = block.size() / 2;
  auto unit = [&](size_t k) { return uint16_t(uint8_t(block[2 * k]) | uint8_t(block[2 * k + 1]) << 8); };
  std::string out;
  for (size_t k = 0; k < units; k++) {
    uint16_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      appendUTF8(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      k++;
    } else if (u >= 0xD800 && u < 0xE000) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

size_t clipboardTextBytes(std::string_view utf8) {
  size_t units = 1;  // the final 0
  for (size_t i = 0; i < utf8.size();) units += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return 2 * units;
}

// The block must hold at least clipboardTextBytes(utf8) bytes, since the writes are not checked
// against its size.
void utf8ToClipboardTextInto(std::string_view utf8, std::span<char> block) {
  char* out = block.data();
  auto put = [&](uint16_t u) {
    *out++ = char(u & 0xFF);
    *out++ = char(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(uint16_t(0xD800 + (cp >> 10)));
      put(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      put(uint16_t(cp));
    }
  }
  put(0);
}

std::string utf8ToClipboardText(std::string_view utf8) {
  std::string out(clipboardTextBytes(utf8), '\0');
  utf8ToClipboardTextInto(utf8, out);
  return out;
}

}  // namespace ombrix::helper
