// PNG reading and writing for clipboard pictures: 8-bit RGBA, alpha not premultiplied, top row first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <memory>

#include "base/error.h"

namespace ombrix::helper {

// Decoded pixels in the file's own channel layout, 8 bits each: 1 grey, 2 grey and alpha, 3 red, green and
// blue, 4 red, green, blue and alpha (alpha not premultiplied). Palettes arrive expanded to 3 or 4.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 4;
  std::shared_ptr<const uint8_t> pixels;

  const uint8_t* row(uint32_t y) const { return pixels.get() + size_t(y) * width * channels; }
  // Red, green, blue and alpha of one pixel.
  std::array<uint8_t, 4> rgba(uint32_t x, uint32_t y) const {
    const uint8_t* p = row(y) + size_t(x) * channels;
    switch (channels) {
      case 1: return {p[0], p[0], p[0], 255};
      case 2: return {p[0], p[0], p[0], p[1]};
      case 3: return {p[0], p[1], p[2], 255};
      default: return {p[0], p[1], p[2], p[3]};
    }
  }
};

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
};

// What a PNG declares in its header, read without decoding anything; fails unless the bytes begin with the
// PNG signature and an IHDR chunk.
Result<PngHeader> pngHeader(std::string_view png);

// Decodes any PNG kind (palette, grey, 16-bit, interlaced, transparency) to 8 bits per channel. Errors read
// "png: ...". Memory is bounded by the declared size: image data that inflates past it is refused.
Result<DecodedImage> decodePNG(std::string_view png);

// Fills one output row (y = 0 at the top) with width × 3 (opaque) or width × 4 bytes.
using PngRowSource = std::function<void(uint32_t y, uint8_t* row)>;

// Encodes width × height pixels given row by row: RGB when `opaque`, else RGBA.
Result<std::string> encodePNG(uint32_t width, uint32_t height, bool opaque, const PngRowSource& rows);

}  // namespace ombrix::helper
