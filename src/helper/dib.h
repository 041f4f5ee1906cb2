// Conversion between the clipboard's device-independent bitmaps and PNG files.
#pragma once

#include <cstddef>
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

}  // namespace ombrix::helper
