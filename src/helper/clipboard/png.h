// PNG reading and writing for clipboard pictures: 8-bit RGBA, alpha not premultiplied, top row first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <memory>

#include "base/error.h"

namespace ombrix::helper {

// Decoded pixels, 8 bits each: red, green, blue and alpha (not premultiplied), whatever the file's kind.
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

// Where decoded pixels go: row y (0 at the top) begins at top + y × stride (the stride may be negative), 4
// bytes a pixel, red, green, blue, alpha, or blue, green, red, alpha when `bgra`.
struct PngTarget {
  uint8_t* top = nullptr;
  ptrdiff_t stride = 0;
  bool bgra = false;
};

// Decodes any PNG kind (palette, grey, 16-bit, interlaced, transparency) to 8 bits per channel straight
// into the target, which must hold the width × height that pngHeader reads. Every chunk's CRC-32 and the
// image data's Adler-32 are checked; a damaged, cut-off or overlong file fails with "png: ..." (pixels
// already written are then meaningless). Beyond the target it needs two rows and the inflater's state.
Status decodePNGInto(std::string_view png, const PngTarget& target);

// The largest picture decodePNG makes, in bytes of 8-bit RGBA.
inline constexpr uint64_t kMaxDecodedBytes = 256u << 20;

// decodePNGInto into a new 8-bit RGBA image.
Result<DecodedImage> decodePNG(std::string_view png);

// Fills one output row (y = 0 at the top) with width × 3 (opaque) or width × 4 bytes.
using PngRowSource = std::function<void(uint32_t y, uint8_t* row)>;

// Encodes width × height pixels given row by row: RGB when `opaque`, else RGBA.
Result<std::string> encodePNG(uint32_t width, uint32_t height, bool opaque, const PngRowSource& rows);

}  // namespace ombrix::helper
