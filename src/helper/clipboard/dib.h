// Conversion between the clipboard's device-independent bitmaps and PNG files.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrix::helper {

// The largest bitmap item read from or written to the clipboard.
inline constexpr size_t kMaxDibBytes = 128u << 20;

// A 24- or 32-bit uncompressed (or bit-field) DIB to PNG.
Result<std::string> dibToPNG(std::string_view dib);

// A PNG to a 32-bit bottom-up DIB with a 40-byte header. A picture whose bitmap would exceed kMaxDibBytes is
// refused from its header, before any pixel is decoded.
Result<std::string> pngToDIB(std::string_view png);

// The bitmap's size in bytes for a PNG, from its header alone; fails as pngToDIB does for a picture too large.
Result<size_t> dibBytesForPNG(std::string_view png);
// pngToDIB into a buffer of exactly dibBytesForPNG bytes (its content is meaningless after a failure).
Status pngToDIBInto(std::string_view png, std::span<char> dib);

}  // namespace ombrix::helper
