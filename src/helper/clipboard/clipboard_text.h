// Clipboard text is UTF-16 with a terminating 0; the helper speaks UTF-8.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ombrix::helper {

// The bytes of a CF_UNICODETEXT block to UTF-8: an odd last byte is dropped, the text ends at the first
// unit 0, an unpaired surrogate becomes U+FFFD.
std::string clipboardTextToUTF8(std::string_view block);
// UTF-8 (malformed sequences become U+FFFD) to UTF-16 little-endian bytes with one unit 0 appended.
std::string utf8ToClipboardText(std::string_view utf8);
// The size of that block in bytes, and the conversion into a block of exactly that size.
size_t clipboardTextBytes(std::string_view utf8);
void utf8ToClipboardTextInto(std::string_view utf8, std::span<char> block);

}  // namespace ombrix::helper
