/*
 * Turns a device-independent bitmap into a PNG and back, working on whole blocks in memory.
 * Towards PNG, the bitmap's header is checked and the pixel area bounded once, then the encoder
 * pulls rows top first through a callback that reorders the bytes. Towards the bitmap, the size is
 * worked out from the PNG's header, the caller supplies a buffer of exactly that size, and the
 * decoder writes its rows straight into it from the last stored row upwards.
 */
#include "helper/clipboard/dib.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "helper/clipboard/png.h"

namespace ombrix::helper {

namespace {

constexpr int64_t kMaxSide = 16384;
constexpr size_t kBitmapHeaderBytes = 40;

// Built byte by byte, so the offset needs no alignment and the host's byte order plays no part.
// The caller has to know that at + 4 lies inside the block.
uint32_t le32(std::string_view b, size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}
void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = char(v >> (8 * i));
}

}  // namespace

Result<std::string> dibToPNG(std::string_view dib) {
  if (dib.size() < 40) return fail("picture too small");
  uint32_t headerSize = le32(dib, 0);
  int64_t width = int32_t(le32(dib, 4));
  int64_t height = int32_t(le32(dib, 8));
  uint16_t bitsPerPixel = le16(dib, 14);
  uint32_t compression = le32(dib, 16);
  uint32_t colourEntries = le32(dib, 32);
  // Negative height means the top row is stored first. The 64-bit type lets even the lowest 32-bit
  // height be negated without overflow.
  int64_t rows = height < 0 ? -height : height;
  if (width < 1 || height == 0 || width > kMaxSide || rows > kMaxSide) return fail("unsupported picture size");
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return fail("unsupported picture format");
  if (compression != 0 && compression != 3) return fail("compressed pictures are not supported");

  // A 40-byte header with bit fields is followed by its three colour masks; larger headers hold them inside.
  uint64_t pixelStart = uint64_t(headerSize) + 4 * uint64_t(colourEntries);
  if (compression == 3 && headerSize == 40) pixelStart += 12;
  // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31)
  // / 32 = 4 words, so 16 bytes for 15 of colour.
  uint64_t rowBytes = 4 * ((uint64_t(width) * bitsPerPixel + 31) / 32);
  uint64_t needed = pixelStart + uint64_t(rows) * rowBytes;
  if (dib.size() < needed) return fail("picture data is cut off");

  const auto* pixels = reinterpret_cast<const uint8_t*>(dib.data() + pixelStart);
  const size_t bytesPerPixel = bitsPerPixel / 8;
  // If every fourth byte is 0, the picture would come out wholly transparent, so it is encoded as
  // RGB instead. One nonzero byte anywhere keeps all alpha values as stored.
  bool opaque = true;
  if (bitsPerPixel == 32) {
    for (uint64_t r = 0; r < uint64_t(rows) && opaque; r++) {
      const uint8_t* row = pixels + r * rowBytes;
      for (int64_t x = 0; x < width; x++) {
        if (row[x * 4 + 3] != 0) {
          opaque = false;
          break;
        }
      }
    }
  }
  const bool bottomUp = height > 0;
  auto source = [&](uint32_t y, uint8_t* out) {
    // With 3 rows stored bottom-up, output row 0 is stored row 2.
    uint64_t stored = bottomUp ? uint64_t(rows) - 1 - y : y;
    const uint8_t* in = pixels + stored * rowBytes;
    if (opaque) {
      for (int64_t x = 0; x < width; x++, in += bytesPerPixel, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    } else {
      for (int64_t x = 0; x < width; x++, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    }
  };
  return encodePNG(uint32_t(width), uint32_t(rows), opaque, source);
}

Result<size_t> dibBytesForPNG(std::string_view png) {
  // The declared size decides before decoding, so a small file cannot make the helper allocate gigabytes.
  auto size = pngHeader(png);
  if (!size) return fail(size.error());
  // pngHeader caps both sides at INT32_MAX, so this product cannot wrap 64 bits. A picture of
  // 16384 × 2048 comes to 134,217,768 bytes, 40 over the limit, and is refused.
  uint64_t bytes = kBitmapHeaderBytes + 4 * uint64_t(size->width) * size->height;
  if (bytes > kMaxDibBytes) {
    return fail(fmt::format("picture is too large to share: {} × {} pixels need more than 128 MiB", size->width,
                            size->height));
  }
  return size_t(bytes);
}

Status pngToDIBInto(std::string_view png, std::span<char> dib) {
  auto bytes = dibBytesForPNG(png);
  if (!bytes) return fail(bytes.error());
  auto size = pngHeader(png);
  if (dib.size() != *bytes || !size) return fail("png: inconsistent picture size");
  const uint32_t width = size->width, height = size->height;
  const size_t rowBytes = size_t(width) * 4;
  char* h = dib.data();
  // The buffer may arrive uninitialised; fields not set below, such as the compression, have to
  // read as 0.
  std::memset(h, 0, kBitmapHeaderBytes);
  put32(h, 40);
  put32(h + 4, width);
  put32(h + 8, height);
  h[12] = 1;   // planes
  h[14] = 32;  // bits per pixel
  put32(h + 20, uint32_t(rowBytes * height));
  // Bottom-up: the picture's top row is the last stored one.
  auto* bottom = reinterpret_cast<uint8_t*>(h + kBitmapHeaderBytes);
  // The negative stride walks back through the buffer: for 3 × 2 pixels a row is 12 bytes, so row
  // 0 goes to offset 52 and row 1 to 40.
  return decodePNGInto(png, PngTarget{bottom + (height - 1) * rowBytes, -ptrdiff_t(rowBytes), true});
}

Result<std::string> pngToDIB(std::string_view png) {
  auto bytes = dibBytesForPNG(png);
  if (!bytes) return fail(bytes.error());
  std::string dib;
  // Every byte is written by the conversion.
  dib.resize_and_overwrite(*bytes, [](char*, size_t n) { return n; });
  if (auto s = pngToDIBInto(png, dib); !s) return fail(s.error());
  return dib;
}

}  // namespace ombrix::helper
