// PNG decoding through stb_image, built with its PNG reader only: it is small, fuzzed continuously, and
// compiles for both targets from its header.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "helper/png.h"

namespace {

// The decoder inflates image data into a buffer that it doubles without end, and sizes its chunk buffer
// from the lengths a chunk declares; every allocation it makes is held to a bound set from the file's size
// and its header, so a small file cannot claim gigabytes.
thread_local size_t tAllocationLimit = SIZE_MAX;
thread_local bool tAllocationRefused = false;

void* boundedMalloc(size_t n) {
  if (n > tAllocationLimit) {
    tAllocationRefused = true;
    return nullptr;
  }
  return std::malloc(n);
}
void* boundedRealloc(void* p, size_t n) {
  if (n > tAllocationLimit) {
    tAllocationRefused = true;
    return nullptr;
  }
  return std::realloc(p, n);
}

}  // namespace

#define STBI_MALLOC(n) boundedMalloc(n)
#define STBI_REALLOC(p, n) boundedRealloc(p, n)
#define STBI_FREE(p) std::free(p)

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STBI_MAX_DIMENSIONS (1 << 24)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace ombrix::helper {

namespace {

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Empty IDAT chunks before the first one with data, as offset and length (a cut-off file may end inside one's
// checksum). The decoder copies such a chunk's zero bytes to its not yet allocated buffer, a null pointer,
// which the language leaves undefined.
std::vector<std::pair<size_t, size_t>> leadingEmptyDataChunks(std::string_view png) {
  std::vector<std::pair<size_t, size_t>> found;
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  for (size_t at = 8; at + 8 <= png.size();) {
    uint32_t length = bigEndian32(p + at);
    if (length > png.size() - at - 8) break;
    if (std::memcmp(p + at + 4, "IDAT", 4) == 0) {
      if (length > 0) break;
      found.emplace_back(at, std::min<size_t>(12, png.size() - at));
    }
    at += 12 + size_t(length);
  }
  return found;
}

}  // namespace

Result<PngHeader> pngHeader(std::string_view png) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("png: not a PNG file");
  auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 29 || bigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) {
    return fail("png: missing IHDR chunk");
  }
  PngHeader h{bigEndian32(p + 16), bigEndian32(p + 20), p[24], p[25]};
  if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX) {
    return fail("png: invalid picture size");
  }
  return h;
}

Result<DecodedImage> decodePNG(std::string_view png) {
  if (png.size() > INT_MAX) return fail("png: file too large");
  auto header = pngHeader(png);
  if (!header) return fail(header.error());
  // The largest buffers a sound file needs: its chunks gathered (under twice the file), the inflated rows
  // (the decoder's first guess may double once for interlaced files), and the pixels at up to 16 bits and
  // 4 channels.
  const uint64_t pixelCount = uint64_t(header->width) * header->height;
  const uint64_t samples = header->colourType == 2 ? 3 : header->colourType == 4 ? 2 : header->colourType == 6 ? 4 : 1;
  const uint64_t rawRows = ((uint64_t(header->width) * header->bitDepth + 7) / 8) * samples * header->height + header->height;
  const uint64_t bound = std::max({2 * uint64_t(png.size()), 2 * rawRows, 8 * pixelCount}) + (64u << 10);
  tAllocationLimit = size_t(std::min<uint64_t>(bound, SIZE_MAX));
  tAllocationRefused = false;
  struct ResetLimit {
    ~ResetLimit() { tAllocationLimit = SIZE_MAX; }
  } reset;
  std::string withoutEmpty;
  if (auto empty = leadingEmptyDataChunks(png); !empty.empty()) {
    size_t from = 0;
    for (auto [at, span] : empty) {
      withoutEmpty.append(png.substr(from, at - from));
      from = at + span;
    }
    withoutEmpty.append(png.substr(from));
    png = withoutEmpty;
  }
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &width, &height,
                            &channels, 0);
  if (!pixels) {
    if (tAllocationRefused) return fail("png: the image data is larger than the picture it declares");
    const char* reason = stbi_failure_reason();
    return fail(std::string("png: ") + (reason ? reason : "cannot decode"));
  }
  DecodedImage image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.channels = channels;
  image.pixels = std::shared_ptr<const uint8_t>(pixels, [](const uint8_t* p) { stbi_image_free(const_cast<uint8_t*>(p)); });
  return image;
}

}  // namespace ombrix::helper
